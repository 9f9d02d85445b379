import { describe, expect, it, vi } from 'vitest';
import { createTeacherReceivePreferences } from './receivePreferences';
import { SettingsService, type SettingsStore } from './settingsService';

function memoryStore(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  const store: SettingsStore & { values: Map<string, string> } = {
    values,
    getItem: vi.fn(async (key: string) => values.get(key) ?? null),
    setItem: vi.fn(async (key: string, value: string) => void values.set(key, value)),
    removeItem: vi.fn(async (key: string) => void values.delete(key)),
  };
  return store;
}

function makeService(store: SettingsStore = memoryStore()) {
  const preferences = createTeacherReceivePreferences({ warn: () => undefined });
  const setRealtimeSelection = vi.fn();
  const log = { error: vi.fn(), warn: vi.fn() };
  const service = new SettingsService({ store, preferences, setRealtimeSelection, log });
  return { service, preferences, setRealtimeSelection, log };
}

const failingRead = () => {
  const store = memoryStore();
  store.getItem = vi.fn(async () => {
    throw new Error('denied');
  });
  return store;
};

describe('SettingsService stored values', () => {
  type Getter =
    | 'getNetworkMode'
    | 'getTeacherBroadcastNetworkProfile'
    | 'getTeacherSurveillanceReceiveLevel'
    | 'getTeacherRealtimeReceiveLevel';
  it.each<[Getter, string, string | undefined, string]>([
    ['getNetworkMode', 'network_mode', 'webrtc_p2p', 'webrtc_p2p'],
    ['getNetworkMode', 'network_mode', 'legacy_relay', 'webrtc_p2p'],
    ['getNetworkMode', 'network_mode', undefined, 'webrtc_p2p'],
    ['getTeacherBroadcastNetworkProfile', 'teacher_broadcast_network_profile', 'balanced', 'balanced'],
    ['getTeacherBroadcastNetworkProfile', 'teacher_broadcast_network_profile', 'Quality', 'auto'],
    ['getTeacherSurveillanceReceiveLevel', 'teacher_surveillance_receive_level', 'low', 'low'],
    ['getTeacherSurveillanceReceiveLevel', 'teacher_surveillance_receive_level', '"low"', 'auto'],
    ['getTeacherRealtimeReceiveLevel', 'teacher_realtime_receive_level', 'high', 'high'],
    ['getTeacherRealtimeReceiveLevel', 'teacher_realtime_receive_level', 'ultra', 'auto'],
  ])('%s with %s=%s answers %s', async (getter, key, stored, expected) => {
    const { service } = makeService(memoryStore(stored === undefined ? {} : { [key]: stored }));
    await expect(service[getter]()).resolves.toBe(expected);
  });

  it('answers every default and logs when the storage cannot be read', async () => {
    const { service, log } = makeService(failingRead());
    await expect(service.getNetworkMode()).resolves.toBe('webrtc_p2p');
    await expect(service.getTeacherBroadcastNetworkProfile()).resolves.toBe('auto');
    await expect(service.getTeacherSurveillanceReceiveLevel()).resolves.toBe('auto');
    await expect(service.getTeacherRealtimeReceiveLevel()).resolves.toBe('auto');
    expect(log.error).toHaveBeenCalledWith('[SettingsService]  Failed to load network mode:', expect.any(Error));
    expect(log.error).toHaveBeenCalledTimes(4);
  });

  it('writes raw texts under the keys and clears only its own four', async () => {
    const store = memoryStore({ other: 'kept' });
    const { service } = makeService(store);
    await service.setNetworkMode('webrtc_p2p');
    await service.setTeacherBroadcastNetworkProfile('quality');
    await service.saveTeacherReceivePreferences({ surveillance: 'normal', realtime: 'low' });
    expect(Object.fromEntries(store.values)).toEqual({
      other: 'kept',
      network_mode: 'webrtc_p2p',
      teacher_broadcast_network_profile: 'quality',
      teacher_surveillance_receive_level: 'normal',
      teacher_realtime_receive_level: 'low',
    });
    await service.clearAll();
    expect(Object.fromEntries(store.values)).toEqual({ other: 'kept' });
  });
});

describe('SettingsService verified writes', () => {
  // Storage that keeps something other than what it was given.
  const mangling = () => {
    const store = memoryStore();
    store.setItem = vi.fn(async (key: string) => void store.values.set(key, 'stale'));
    return store;
  };
  const cause = 'Storage verification failed: saved="stale", expected="';

  it.each([
    ['setNetworkMode', 'webrtc_p2p', `설정 저장에 실패했습니다: ${cause}webrtc_p2p"`],
    ['setTeacherBroadcastNetworkProfile', 'balanced', `방송 네트워크 프로필 저장에 실패했습니다: ${cause}balanced"`],
    ['setTeacherSurveillanceReceiveLevel', 'low', `${cause}low"`],
    ['setTeacherRealtimeReceiveLevel', 'high', `${cause}high"`],
  ] as const)('%s fails on a read-back mismatch with the exact text', async (setter, value, message) => {
    const { service } = makeService(mangling());
    await expect(service[setter](value)).rejects.toThrow(new Error(message));
  });

  it('reports a read-back of nothing as saved="null"', async () => {
    const store = memoryStore();
    store.setItem = vi.fn(async () => undefined);
    const { service } = makeService(store);
    await expect(service.setTeacherRealtimeReceiveLevel('low')).rejects.toThrow(
      'Storage verification failed: saved="null", expected="low"',
    );
  });

  it('resetNetworkMode stores "webrtc_p2p" and the synchronous reading follows the store', async () => {
    const store = memoryStore({ network_mode: 'legacy' });
    const { service } = makeService(store);
    await service.resetNetworkMode();
    expect(store.values.get('network_mode')).toBe('webrtc_p2p');
    expect(service.currentNetworkMode()).toBe('webrtc_p2p');
  });
});

describe('SettingsService receive preferences', () => {
  it('loads both levels into the store and binds the realtime level to the budget once', async () => {
    const store = memoryStore({ teacher_surveillance_receive_level: 'low', teacher_realtime_receive_level: 'high' });
    const { service, preferences, setRealtimeSelection } = makeService(store);
    await expect(service.loadTeacherReceivePreferences()).resolves.toEqual({ surveillance: 'low', realtime: 'high' });
    expect(preferences.get()).toEqual({ surveillance: 'low', realtime: 'high' });
    expect(setRealtimeSelection).toHaveBeenLastCalledWith('high');

    await service.loadTeacherReceivePreferences();
    await service.saveTeacherReceivePreferences({ realtime: 'normal' });
    // Bound once: the initial value, then exactly one change.
    expect(setRealtimeSelection.mock.calls).toEqual([['auto'], ['high'], ['normal']]);
    expect(store.values.get('teacher_realtime_receive_level')).toBe('normal');
    expect(store.values.get('teacher_surveillance_receive_level')).toBe('low');
  });

  it('leaves the store unchanged when a save fails its verification', async () => {
    const store = memoryStore();
    store.setItem = vi.fn(async () => undefined);
    const { service, preferences } = makeService(store);
    await expect(service.saveTeacherReceivePreferences({ surveillance: 'high' })).rejects.toThrow(
      'Storage verification failed',
    );
    expect(preferences.get()).toEqual({ surveillance: 'auto', realtime: 'auto' });
  });
});

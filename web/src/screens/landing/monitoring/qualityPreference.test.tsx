import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { FakeTimers } from '../../../testing/fakeTimers';
import { idleMonitoringModeSeams, type MonitoringModeSeams } from './monitoringSeams';
import { createQualityPreferenceStore, QUALITY_PREFERENCE_KEY, type PreferenceStorage } from './qualityPreference';
import { useMonitoringMode } from './useMonitoringMode';

const quiet = { log: () => undefined, warn: () => undefined };
const stream = (clientId: string) => ({ clientId, sessionId: `recv-${clientId}` }) as ActiveStreamRecord;

function memory(initial: Record<string, unknown> = {}): PreferenceStorage & { items: Record<string, unknown> } {
  const items = { ...initial };
  return {
    items,
    getItem: async (key) => items[key] ?? null,
    setItem: async (key, value) => {
      items[key] = value;
      return true;
    },
  };
}

/** One class on the screen's monitoring modes, its preference kept in `storage` as the page keeps it. */
function mountClass(storage: PreferenceStorage, streams: { current: ActiveStreamRecord[] }) {
  const store = createQualityPreferenceStore(storage, quiet);
  const startRealtimeGrid = vi.fn(idleMonitoringModeSeams.orchestration.startRealtimeGrid);
  const seams: MonitoringModeSeams = {
    ...idleMonitoringModeSeams,
    orchestration: { ...idleMonitoringModeSeams.orchestration, startRealtimeGrid },
    activeStreams: () => streams.current,
    setQualityPreference: (preference) => void store.write(preference),
    storedQualityPreference: () => store.read(),
  };
  const hook = renderHook(
    ({ version }) =>
      useMonitoringMode({
        seams,
        timers: new FakeTimers(),
        isHost: true,
        isClientDisconnected: () => false,
        realtimeToggleBlocked: () => false,
        streamOf: (id) => streams.current.find((s) => s.clientId === id) ?? null,
        streamsVersion: version,
        log: quiet,
      }),
    { initialProps: { version: 0 } },
  );
  return { hook, startRealtimeGrid };
}

describe("the teacher's quality preference across starts", () => {
  it('a live grid chosen in one class comes back at the next start once students stream', async () => {
    const storage = memory();
    const streams = { current: [stream('a'), stream('b')] };
    const first = mountClass(storage, streams);
    await act(() => first.hook.result.current.toggleRealtimeMode(streams.current));
    expect(first.hook.result.current.isRealtimeMode).toBe(true);
    expect(storage.items[QUALITY_PREFERENCE_KEY]).toBe('realtime-all');
    first.hook.unmount();

    // The next start: nobody streams yet, so the thumbnails wait; the first streams bring the live grid back.
    streams.current = [];
    const next = mountClass(storage, streams);
    await act(async () => undefined);
    expect(next.hook.result.current.isRealtimeMode).toBe(false);
    streams.current = [stream('a')];
    await act(async () => next.hook.rerender({ version: 1 }));
    expect(next.hook.result.current.isRealtimeMode).toBe(true);
    expect(next.startRealtimeGrid).toHaveBeenCalledTimes(1);
    // Restored once: later stream changes leave the teacher's view alone.
    await act(() => next.hook.result.current.stopAllRealtime());
    streams.current = [stream('a'), stream('b')];
    await act(async () => next.hook.rerender({ version: 2 }));
    expect(next.hook.result.current.isRealtimeMode).toBe(false);
    expect(storage.items[QUALITY_PREFERENCE_KEY]).toBe('adaptive');
  });

  it.each([
    ['the thumbnails were the last choice', 'adaptive'],
    // The focused student may never come back; the class starts on the thumbnails.
    ['a focused student was the last choice', 'focused'],
    ['the stored value is not a preference', 'everything'],
  ])('the class starts on the thumbnails when %s', async (_name, stored) => {
    const streams = { current: [stream('a')] };
    const { hook, startRealtimeGrid } = mountClass(memory({ [QUALITY_PREFERENCE_KEY]: stored }), streams);
    await act(async () => undefined);
    expect(hook.result.current.isRealtimeMode).toBe(false);
    expect(startRealtimeGrid).not.toHaveBeenCalled();
  });

  it('writes land in order and an unreadable store counts as none', async () => {
    const items: Record<string, unknown> = {};
    let release: (() => void) | null = null;
    const slowFirst: PreferenceStorage = {
      getItem: async () => {
        throw new Error('storage gone');
      },
      setItem: (key, value) =>
        new Promise((resolve) => {
          const write = () => ((items[key] = value), resolve(true));
          if (value === 'focused') release = write;
          else write();
        }),
    };
    const store = createQualityPreferenceStore(slowFirst, quiet);
    const done = Promise.all([store.write('focused'), store.write('adaptive')]);
    for (let turn = 0; turn < 10 && !release; turn += 1) await Promise.resolve();
    // The later write waits for the slow earlier one instead of being overwritten by it.
    expect(items[QUALITY_PREFERENCE_KEY]).toBeUndefined();
    release!();
    await done;
    expect(items[QUALITY_PREFERENCE_KEY]).toBe('adaptive');
    expect(await store.read()).toBeNull();
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { settle } from '../../testing/fakeWebSocket';
import type { Navigator } from '../contracts/registryNeighbours';
import { DisconnectionHandler, type DisconnectionDeps } from './disconnectionHandler';

interface Record {
  events: { name: string; detail: unknown }[];
  steps: string[];
  logs: string[];
  gate: string[];
  navigations: string[];
}

let clock: FakeTimers;
let record: Record;
let navigatorReady: () => boolean;
let deps: DisconnectionDeps;
let handler: DisconnectionHandler;

const text = (args: unknown[]) => args.map(String).join(' ');

beforeEach(() => {
  clock = new FakeTimers();
  record = { events: [], steps: [], logs: [], gate: [], navigations: [] };
  navigatorReady = () => true;
  const navigator: Navigator = {
    isReady: () => navigatorReady(),
    reset: (state) => void record.navigations.push(`reset:${state.routes.map((r) => r.name).join(',')}`),
    resetToClassSelection: () => void record.navigations.push('fallback'),
  };
  deps = {
    timers: clock,
    log: {
      log: (...args: unknown[]) => void record.logs.push(text(args)),
      warn: (...args: unknown[]) => void record.logs.push(text(args)),
      error: (...args: unknown[]) => void record.logs.push(text(args)),
    },
    emitAppEvent: (name, detail) => void record.events.push({ name, detail }),
    monitor: (_level, event) => void record.logs.push(`monitor ${event.eventCode} ${event.message}`),
    connectionNotice: {
      setInRoom: (inRoom) => void record.steps.push(`inRoom:${inRoom}`),
      setExplicitLeave: (flag) => void record.steps.push(`explicitLeave:${flag}`),
    },
    gate: { openAbnormalRecoverable: (reason) => void record.gate.push(reason) },
    quickCleanup: async () => {
      record.steps.push('quick');
      return { success: true };
    },
    registryCleanupForDisconnect: async (reason) => void record.steps.push(`registry:${reason}`),
    disconnectConnection: () => void record.steps.push('connection'),
    resetSignalingClient: () => void record.steps.push('signaling'),
    clearStoredSession: async () => void record.steps.push('clearSession'),
    navigator: () => navigator,
  };
  handler = new DisconnectionHandler(deps);
});

// Runs the handler through its 100 ms pause before navigating.
async function handle(reason: string, options?: Parameters<DisconnectionHandler['handleDisconnection']>[1]) {
  const done = handler.handleDisconnection(reason, options);
  await settle();
  clock.advance(100);
  await done;
}

const notices = () => record.events.filter((e) => e.name === 'notification-show').map((e) => e.detail);

it('a network loss: notice, gate, clean-up in order, then the class selection screen', async () => {
  await handle('NETWORK_ERROR');
  expect(notices()).toEqual([{ message: '네트워크 연결이 끊어졌습니다.', type: 'error' }]);
  expect(record.gate).toEqual(['disconnection:NETWORK_ERROR']);
  expect(record.steps).toEqual(['inRoom:false', 'quick', 'registry:disconnection', 'connection', 'signaling']);
  expect(record.navigations).toEqual(['reset:ClassSelection']);
  expect(record.logs).toContain('monitor SOCKET_DISCONNECTED Socket disconnected: NETWORK_ERROR');
});

it('a network loss within 10 s of a sign-out is the sign-out’s: no notice, no navigation, stored session cleared', async () => {
  handler.markSignOutTransportClosure(clock.now());
  clock.advance(9_999);
  await handle('NETWORK_ERROR');
  expect(notices()).toEqual([]);
  expect(record.navigations).toEqual([]);
  expect(record.gate).toEqual([]);
  expect(record.steps).toContain('clearSession');
  expect(record.logs.some((l) => l.includes('DISCONNECT_OWNED_BY_SIGN_OUT'))).toBe(true);

  clock.advance(1);
  await handle('NETWORK_ERROR');
  expect(notices()).toHaveLength(1);
});

it('a network loss during an explicit leave does nothing more, and skips nothing once the leave ends', async () => {
  handler.setExplicitLeaveInProgress(true);
  await handle('NETWORK_ERROR');
  expect(record.steps).toEqual(['explicitLeave:true']);
  await handle('SERVER_SHUTDOWN');
  expect(record.steps).not.toContain('quick'); // the leave runs its own quick clean-up
  expect(record.steps).toContain('clearSession');
});

it('two losses in a row run one clean-up', async () => {
  const first = handler.handleDisconnection('NETWORK_ERROR');
  const second = handler.handleDisconnection('NETWORK_ERROR');
  await settle();
  clock.advance(100);
  await Promise.all([first, second]);
  expect(record.steps.filter((s) => s === 'quick')).toHaveLength(1);
  expect(record.navigations).toHaveLength(1);
});

it('a clean-up step that never settles delays the navigation by 4 s, and the later steps still run', async () => {
  deps.quickCleanup = () => new Promise(() => undefined);
  const done = handler.handleDisconnection('TIMEOUT');
  await settle();
  clock.advance(3_999);
  await settle();
  expect(record.steps).not.toContain('registry:disconnection');
  clock.advance(1);
  await settle();
  expect(record.steps).toEqual(['inRoom:false', 'registry:disconnection', 'connection', 'signaling']);
  expect(record.logs.some((l) => l.includes('DISCONNECT_CLEANUP_STEP_TIMEOUT'))).toBe(true);
  clock.advance(99);
  expect(record.navigations).toEqual([]);
  clock.advance(1);
  await done;
  expect(record.navigations).toEqual(['reset:ClassSelection']);
});

it('a throwing step is logged and the next one runs', async () => {
  deps.registryCleanupForDisconnect = async () => {
    throw new Error('registry broke');
  };
  await handle('CLIENT_ERROR');
  expect(record.steps).toContain('connection');
  expect(record.logs.some((l) => l.includes('DISCONNECT_CLEANUP_STEP_FAILED'))).toBe(true);
});

describe('navigation', () => {
  it('retries 10 times, 500 ms apart, while the navigator is not ready, then gives up', async () => {
    let tries = 0;
    navigatorReady = () => {
      tries += 1;
      return false;
    };
    await handle('NETWORK_ERROR');
    expect(tries).toBe(1);
    clock.advance(499);
    expect(tries).toBe(1);
    clock.advance(500 * 9 + 1);
    expect(tries).toBe(10);
    expect(record.logs.filter((l) => l.includes('Max navigation retries exceeded'))).toHaveLength(1);
    clock.advance(10_000);
    expect(tries).toBe(10);
    expect(record.navigations).toEqual([]);
  });

  it('falls back to the navigator’s own helper when the reset throws', async () => {
    const navigator = deps.navigator();
    navigator.reset = () => {
      throw new Error('no such route');
    };
    await handle('NETWORK_ERROR');
    expect(record.navigations).toEqual(['fallback']);
  });
});

it('the safety timer frees the handler after 10 s even when a clean-up hangs forever', async () => {
  deps.clearStoredSession = () => new Promise(() => undefined);
  void handler.handleDisconnection('ROOM_CLOSED');
  await settle();
  expect(handler.isHandling()).toBe(true);
  clock.advance(10_000);
  expect(handler.isHandling()).toBe(false);
  expect(record.logs).toContain('[DisconnectionHandler] Force resetting handling flag after timeout');
});

// The texts as the user sees them, written out so that a changed byte shows.
it.each([
  [
    'NETWORK_ERROR',
    '네트워크 연결이 끊어졌습니다.',
    'error',
    '네트워크 연결 문제로 인해 연결이 끊어졌습니다. 네트워크 상태를 확인해주세요.',
  ],
  ['SERVER_SHUTDOWN', '서버가 종료되었습니다.', 'error', '서버 점검 중입니다. 잠시 후 다시 시도해주세요.'],
  ['CLIENT_ERROR', '네트워크 연결을 확인해주세요', 'error', '앱에 문제가 발생했습니다. 앱을 재시작해주세요.'],
  [
    'TIMEOUT',
    '서버 응답이 지연되고 있습니다. 잠시 후 다시 시도해주세요',
    'error',
    '서버 응답 시간이 초과되었습니다. 다시 연결해주세요.',
  ],
  ['USER_INITIATED', '연결이 종료되었습니다.', 'info', '사용자가 연결을 종료했습니다.'],
  [
    'APP_BACKGROUND',
    '앱이 백그라운드로 전환되어 연결이 종료되었습니다.',
    'warning',
    '앱이 백그라운드로 전환되어 연결이 종료되었습니다.',
  ],
  [
    'CONNECTION_ERROR',
    '서버 연결에 실패했습니다.',
    'error',
    '서버에 연결할 수 없습니다. 네트워크 상태를 확인하고 다시 시도해주세요.',
  ],
  [
    'AUTH_FAILURE',
    '인증에 실패했습니다. 다시 로그인해주세요.',
    'error',
    '인증 정보가 만료되었거나 올바르지 않습니다. 다시 로그인해주세요.',
  ],
  [
    'ROOM_OPERATION_FAILURE',
    '수업 입장에 실패했습니다. 다시 시도해주세요.',
    'error',
    '수업 생성 또는 참여에 실패했습니다. 인증 정보를 확인하고 다시 시도해주세요.',
  ],
  ['ROOM_CLOSED', '수업이 종료되었습니다.', 'info', '수업이 종료되어 연결이 종료되었습니다.'],
  ['SOMETHING_ELSE', '서버와의 연결이 끊어졌습니다.', 'error', '알 수 없는 이유로 연결이 끊어졌습니다.'],
])('%s: notice %s (%s)', async (reason, notice, type, description) => {
  await handle(reason);
  expect(notices()).toEqual([{ message: notice, type }]);
  expect(DisconnectionHandler.getDisconnectionMessage(reason)).toBe(description);
});

it('user-initiated without notice or navigation clears the stored session and opens no gate', async () => {
  await handle('USER_INITIATED', { showNotification: false, navigateToClassSelection: false });
  expect(notices()).toEqual([]);
  expect(record.gate).toEqual([]);
  expect(record.navigations).toEqual([]);
  expect(record.steps).toContain('clearSession');
});

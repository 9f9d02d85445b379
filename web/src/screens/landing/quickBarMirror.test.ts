import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  emitQuickBarAction,
  emitQuickBarReady,
  emitQuickBarState,
  listenQuickBarAction,
  listenQuickBarReady,
  listenQuickBarState,
  type QuickBarState,
} from '../../services/desktop/quickBarBridge';
import { FakeOrvel, installFakeOrvel } from '../../testing/fakeOrvel';
import { flushPromises } from '../../testing/landingFakes';
import { createQuickBarMirror } from './quickBarMirror';

const IDLE: QuickBarState = {
  visible: true,
  isFocusActive: false,
  isTouchControlActive: false,
  isSharing: false,
  isPresenting: false,
  isShareRequesting: false,
  compact: false,
};

let fake: FakeOrvel;
let host: boolean;
const pressed: string[] = [];

function mirror() {
  return createQuickBarMirror({
    channel: { emitState: emitQuickBarState, onReady: listenQuickBarReady, onAction: listenQuickBarAction },
    isHost: () => host,
    focus: () => pressed.push('focus'),
    touchControl: () => pressed.push('touchControl'),
    share: async () => {
      pressed.push('share');
    },
    notImplemented: () => pressed.push('notice'),
    log: { warn: vi.fn() },
  });
}

const statesSent = () => fake.emitted.filter((e) => e.name === 'quickbar:state').map((e) => e.payload);

beforeEach(() => {
  fake = installFakeOrvel();
  host = true;
  pressed.length = 0;
});

afterEach(() => fake.uninstall());

describe('the state', () => {
  it('goes out on every change and not again for the same state', async () => {
    const m = mirror();
    m.start();
    await flushPromises();
    m.update(IDLE);
    m.update({ ...IDLE });
    m.update({ ...IDLE, isShareRequesting: true });
    m.update({ ...IDLE, isSharing: true });
    expect(statesSent()).toEqual([IDLE, { ...IDLE, isShareRequesting: true }, { ...IDLE, isSharing: true }]);
    m.dispose();
  });

  it('a window opened after the class started gets the current state within one round trip', async () => {
    const m = mirror();
    m.update({ ...IDLE, isTouchControlActive: true });
    m.start();
    await flushPromises();
    // The late window: its state listener first, then the announcement.
    const received: QuickBarState[] = [];
    await listenQuickBarState((state) => received.push(state));
    await emitQuickBarReady();
    await flushPromises();
    expect(received).toEqual([{ ...IDLE, isTouchControlActive: true }]);
    m.dispose();
  });
});

describe('actions from another window', () => {
  it.each([
    ['focus', 'focus'],
    ['touchControl', 'touchControl'],
    ['share', 'share'],
    ['attention', 'notice'],
    ['studentControl', 'notice'],
  ] as const)('%s runs %s for the host', async (type, outcome) => {
    const m = mirror();
    m.start();
    await flushPromises();
    await emitQuickBarAction(type);
    await flushPromises();
    expect(pressed).toEqual([outcome]);
    m.dispose();
  });

  it('are ignored while the user does not host', async () => {
    host = false;
    const m = mirror();
    m.start();
    await flushPromises();
    for (const type of ['focus', 'touchControl', 'share', 'attention', 'studentControl'] as const) {
      await emitQuickBarAction(type);
    }
    await flushPromises();
    expect(pressed).toEqual([]);
    host = true;
    await emitQuickBarAction('share');
    await flushPromises();
    expect(pressed).toEqual(['share']);
    m.dispose();
  });

  it('nothing is heard or sent after dispose, also from listeners registered late', async () => {
    const m = mirror();
    m.start();
    m.dispose();
    await flushPromises();
    m.start();
    m.dispose();
    await flushPromises();
    expect(fake.listenerCount('quickbar:ready') + fake.listenerCount('quickbar:action')).toBe(0);
    m.update(IDLE);
    expect(statesSent()).toEqual([]);
  });
});

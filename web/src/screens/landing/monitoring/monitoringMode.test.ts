import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { createMonitoringMode, type OrchestrationAnswer } from './monitoringMode';

interface Track {
  kind: 'video';
  readyState: 'live' | 'ended';
  muted: boolean;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// A fake orchestration whose answers the test releases, and the pictures the teacher receives per student.
function harness() {
  const timers = new FakeTimers();
  const media = new Map<string, Track[]>();
  const streams: ActiveStreamRecord[] = [
    { clientId: 's1', sessionId: 'rt-s1' },
    { clientId: 's2', sessionId: 'rt-s2' },
  ];
  const disconnected = new Set<string>();
  const answers: { kind: string; id: string; gate: ReturnType<typeof deferred<OrchestrationAnswer>> }[] = [];
  let intent: unknown = null;
  const calls: string[] = [];
  const log = { log: vi.fn(), warn: vi.fn() };
  const onStreamSelect = vi.fn();
  const onReturnFromFullscreen = vi.fn();
  const preferences: string[] = [];
  const grid = { holds: true };
  const orchestration = {
    enterFocusedRealtime: (_context: string, stream: ActiveStreamRecord) => {
      calls.push(`enter:${stream.clientId}`);
      const gate = deferred<OrchestrationAnswer>();
      answers.push({ kind: 'enter', id: stream.clientId, gate });
      return gate.promise;
    },
    returnFromFocusedRealtime: async (_context: string, selected: ActiveStreamRecord | null) => {
      calls.push(`return:${selected?.clientId}`);
    },
    startRealtimeGrid: async (_context: string, list: ActiveStreamRecord[]) => {
      calls.push(`grid:${list.map((s) => s.clientId).join(',')}`);
      return { isRealtimeMode: grid.holds };
    },
    stopRealtimeGrid: async (_context: string, ids: string[]) => {
      calls.push(`stop-grid:${ids.join(',')}`);
    },
  };
  const mode = createMonitoringMode({
    timers,
    orchestration,
    intents: {
      primeRealtimeAuthorityIntent: (input) => (intent = input),
      getPendingRealtimeAuthorityIntent: () => intent,
      clearRealtimeAuthorityIntent: () => (intent = null),
    },
    activeStreams: () => streams,
    realtimeMediaOf: (id) => (media.has(id) ? { getVideoTracks: () => media.get(id)! } : null),
    isClientDisconnected: (id) => disconnected.has(id),
    setQualityPreference: (preference) => preferences.push(preference),
    realtimeToggleBlocked: () => false,
    recordReceiveFailure: vi.fn(),
    onStreamSelect,
    onReturnFromFullscreen,
    log,
  });
  mode.enterMonitoring();
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const answer = async (isRealtimeMode = true) => {
    answers.shift()!.gate.resolve({ isRealtimeMode });
    await settle();
  };
  const live = (id: string, muted = false) => media.set(id, [{ kind: 'video', readyState: 'live', muted }]);
  return {
    grid,
    timers,
    mode,
    media,
    streams,
    disconnected,
    calls,
    log,
    onStreamSelect,
    onReturnFromFullscreen,
    preferences,
    answer,
    settle,
    live,
    intent: () => intent,
  };
}

describe('selecting a student', () => {
  it('shows the student at once, then commits on the orchestration answer', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    expect(h.mode.getSnapshot()).toMatchObject({
      selectedStream: { clientId: 's1', autoFullscreen: true },
      isMonitoring: false,
      isRealtimeMode: true,
      isRealtimeEntryPending: true,
      wasFromMonitoring: 'thumbnail',
    });
    expect(h.preferences).toEqual(['focused']);
    await h.answer();
    expect(h.mode.getSnapshot().selectedStream).toMatchObject({ clientId: 's1', sessionId: 'rt-s1' });
    expect(h.onStreamSelect).toHaveBeenCalledWith(expect.objectContaining({ clientId: 's1' }));
    expect(h.intent()).toBeNull();
  });

  it('ignores a second double click while the first student is entering', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    expect(await h.mode.selectStream({ clientId: 's2' })).toBe(false);
    expect(h.calls).toEqual(['enter:s1']);
    expect(h.mode.getSnapshot().selectedStream?.clientId).toBe('s1');
  });

  it('restores the grid when the barrier blocks the entry', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer(false);
    expect(h.mode.getSnapshot()).toMatchObject({ selectedStream: null, isMonitoring: true, isRealtimeMode: false });
    expect(h.log.warn).toHaveBeenCalledWith(
      expect.stringContaining('REALTIME_SELECT_BLOCKED_BY_BARRIER'),
      expect.anything(),
    );
  });

  it('drops an answer that a return superseded', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.mode.returnToMonitoring();
    await h.answer();
    expect(h.mode.getSnapshot().selectedStream).toBeNull();
    expect(h.onStreamSelect).not.toHaveBeenCalled();
  });

  it('warns when no first frame came within 10 s, not when one did', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer();
    h.timers.advance(10_000);
    expect(h.log.warn).toHaveBeenCalledWith(
      expect.stringContaining('REALTIME_ENTRY_FIRST_FRAME_TIMEOUT'),
      expect.anything(),
    );

    const ok = harness();
    void ok.mode.selectStream({ clientId: 's1' });
    await ok.answer();
    ok.live('s1');
    ok.timers.advance(10_000);
    expect(ok.log.warn).not.toHaveBeenCalled();
  });
});

describe('returning', () => {
  it('keeps the thumbnail grid for 30 s after an early return although the render becomes ready', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer();
    h.timers.advance(3_000);
    await h.mode.returnToMonitoring();
    expect(h.calls).toContain('return:s1');
    expect(h.onReturnFromFullscreen).toHaveBeenCalled();
    expect(h.mode.getSnapshot()).toMatchObject({ selectedStream: null, isMonitoring: true, isRealtimeMode: false });

    h.live('s1');
    h.mode.refresh();
    expect(await h.mode.addRealtimeStreams(h.streams)).toBe(false);
    h.timers.advance(29_999);
    h.mode.refresh();
    expect(h.mode.getSnapshot().isRealtimeMode).toBe(false);
    h.timers.advance(1);
    h.mode.refresh();
    expect(h.mode.getSnapshot().isRealtimeMode).toBe(true);
  });

  it('a return after the first frame starts no quiet period', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer();
    h.live('s1');
    h.timers.advance(2_000);
    await h.mode.returnToMonitoring();
    expect(await h.mode.addRealtimeStreams([h.streams[1]])).toBe(true);
  });

  it('returns to the realtime grid when the student was opened from it', async () => {
    const h = harness();
    await h.mode.startAllRealtime(h.streams);
    void h.mode.selectStream({ clientId: 's2' });
    expect(h.mode.getSnapshot().wasFromMonitoring).toBe('realtime');
    await h.answer();
    await h.mode.returnToMonitoring();
    expect(h.mode.getSnapshot()).toMatchObject({ isRealtimeMode: true, isMonitoring: true });
    expect(h.preferences.at(-1)).toBe('realtime-all');
  });

  it('stops the realtime grid and starts it again', async () => {
    const h = harness();
    await h.mode.startAllRealtime([h.streams[1]]);
    await h.mode.stopAllRealtime();
    expect(h.mode.getSnapshot().isRealtimeMode).toBe(false);
    // The grid's students go back to thumbnails, though the grid's list is cleared as the stop begins.
    expect(h.calls).toContain(`stop-grid:${h.streams[1].clientId}`);
    h.live('s2');
    await h.mode.startAllRealtime([h.streams[1]]);
    expect(h.mode.getSnapshot().isRealtimeMode).toBe(true);
  });
});

describe('dead focused source', () => {
  it.each([
    ['muted track after the first frame', 6, (h: ReturnType<typeof harness>) => h.live('s1', true), 'track-muted'],
    ['no picture while entry is pending', 8, () => undefined, 'no-video-track'],
    [
      'student disconnected while pending',
      6,
      (h: ReturnType<typeof harness>) => h.disconnected.add('s1'),
      'participant-disconnected',
    ],
  ] as const)('%s: overlay after %i checks', async (_name, checks, breakIt, cause) => {
    const h = harness();
    h.streams[0].stream = { id: 'm', getVideoTracks: () => [] };
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer();
    if (checks === 6 && cause === 'track-muted') {
      h.live('s1');
      h.timers.advance(2_000); // first frame: committed
    }
    breakIt(h);
    h.timers.advance(2_000 * (checks - 1));
    expect(h.mode.getSnapshot().realtimeFocusLost).toBeNull();
    h.timers.advance(2_000);
    expect(h.mode.getSnapshot().realtimeFocusLost).toEqual({ clientId: 's1', cause });
  });

  it('a healthy check hides the overlay again', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    await h.answer();
    h.live('s1');
    h.timers.advance(2_000);
    h.live('s1', true);
    h.timers.advance(12_000);
    expect(h.mode.getSnapshot().realtimeFocusLost?.cause).toBe('track-muted');
    h.live('s1');
    h.timers.advance(2_000);
    expect(h.mode.getSnapshot().realtimeFocusLost).toBeNull();
  });
});

describe('realtime grid', () => {
  it('starts for the streams, adds only new students, stops back to the thumbnails', async () => {
    const h = harness();
    expect(await h.mode.startAllRealtime([])).toBe(false);
    await h.mode.startAllRealtime([h.streams[0]]);
    expect(h.mode.getSnapshot()).toMatchObject({ isRealtimeMode: true, realtimeStudents: ['s1'] });
    await h.mode.addRealtimeStreams(h.streams);
    expect(h.calls).toEqual(['grid:s1', 'grid:s2']);
    await h.mode.toggleRealtimeMode(h.streams);
    expect(h.mode.getSnapshot()).toMatchObject({ isRealtimeMode: false, isMonitoring: true, realtimeStudents: [] });
    expect(h.preferences.at(-1)).toBe('adaptive');
  });

  it('leaves realtime mode and its students when the barrier blocks the grid', async () => {
    const h = harness();
    h.grid.holds = false;
    expect(await h.mode.startAllRealtime(h.streams)).toBe(false);
    expect(h.mode.getSnapshot()).toMatchObject({ isRealtimeMode: false, realtimeStudents: [] });
    expect(h.log.warn).toHaveBeenCalledWith(
      expect.stringContaining('REALTIME_GRID_BLOCKED_BY_BARRIER'),
      expect.anything(),
    );
  });

  it('reset clears the selection and the realtime state', async () => {
    const h = harness();
    void h.mode.selectStream({ clientId: 's1' });
    h.mode.reset({ keepMonitoring: true });
    expect(h.mode.getSnapshot()).toMatchObject({ selectedStream: null, isRealtimeMode: false, isMonitoring: true });
    expect(h.intent()).toBeNull();
    h.timers.advance(20_000);
    expect(h.log.warn).not.toHaveBeenCalled();
  });
});

import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../../screenshare/teacher-share/shareStateMachine';
import { SessionVisibilityManager } from '../../screenshare/visibility/sessionVisibilityManager';
import { getPauseResumeFactory } from '../../screenshare/visibility/instance';
import { OrvelScreenShareReceiver } from './OrvelScreenShareReceiver';
import { createReceiverServices, idleStudentStreamSources, ReceiverServicesContext } from './receiverServices';

// jsdom has no media playback: the pooled elements remember whether they play.
const playing = new WeakSet<HTMLMediaElement>();
Object.defineProperty(HTMLMediaElement.prototype, 'play', {
  configurable: true,
  value(this: HTMLMediaElement) {
    playing.add(this);
    return Promise.resolve();
  },
});
Object.defineProperty(HTMLMediaElement.prototype, 'pause', {
  configurable: true,
  value(this: HTMLMediaElement) {
    playing.delete(this);
  },
});

const students = Array.from({ length: 12 }, (_, i) => `student-${i + 1}`);
const quiet = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };

function liveGrid() {
  const timers = new FakeTimers();
  const manager = SessionVisibilityManager.getInstance(
    () => new SessionVisibilityManager({ enabled: true, timers, log: quiet }),
  );
  const streams = new Map(
    students.map((id) => [
      id,
      { id: `stream-${id}`, getVideoTracks: () => [{ id: `track-${id}`, readyState: 'live', muted: false }] },
    ]),
  );
  const services = createReceiverServices({
    stores: new TeacherShareStateMachine(undefined, timers.now).stores,
    requestRecovery: async () => ({ accepted: false }) as never,
    studentStreams: {
      ...idleStudentStreamSources(),
      remoteStreamFor: (clientId) => streams.get(clientId) ?? null,
      canonicalRealtimeTarget: () => ({ kind: 'video', streamId: null }),
    },
    timers,
    log: quiet,
  });
  const view = render(
    <ReceiverServicesContext.Provider value={services}>
      {students.map((id) => (
        <OrvelScreenShareReceiver key={id} clientId={id} liveMode />
      ))}
    </ReceiverServicesContext.Provider>,
  );
  const videos = () => [...view.container.querySelectorAll('video')];
  const playingStudents = () => videos().flatMap((video, i) => (playing.has(video) ? [students[i]] : []));
  return { timers, manager, playingStudents, unmount: view.unmount };
}

// Lets the adapters' queued pauses and resumes run.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

describe('live receivers under the visibility manager', () => {
  beforeEach(() => SessionVisibilityManager.resetInstance());
  afterEach(() => SessionVisibilityManager.resetInstance());

  it('plays only the grid page on screen and protects returning students for 1.8 s', async () => {
    const { timers, manager, playingStudents } = liveGrid();
    expect(playingStudents()).toEqual(students);
    expect(manager.getCurrentState().sessionCount).toBe(12);

    await act(() => manager.updateVisibility({ mode: 'grid', currentPage: 0, selectedSession: null }));
    await settle();
    expect(playingStudents()).toEqual(students.slice(0, 6));

    await act(() => manager.updateVisibility({ mode: 'grid', currentPage: 1, selectedSession: null }));
    await settle();
    expect(playingStudents()).toEqual(students.slice(6));

    // Back to thumbnails: the students named in the return play again and are held.
    await act(() => manager.updateVisibility({ mode: 'thumbnail', currentPage: 0, selectedSession: null }));
    await act(async () => void manager.noteSurveillanceReturnBegin(['student-1', 'student-2'], 'focus-return'));
    await settle();
    expect(playingStudents()).toEqual(['student-1', 'student-2']);

    const adapter = getPauseResumeFactory().get('screen_share_student-1_live')!;
    expect(await adapter.pause('visibility_change')).toBe(false);
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    expect(adapter.getState().state).toBe('active');
    expect(playingStudents()).toEqual(['student-1', 'student-2']);

    // The hold ends: the student that lost its tile may be paused now.
    act(() => timers.advance(1_800));
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    act(() => timers.advance(0));
    await settle();
    expect(playingStudents()).toEqual(['student-2']);
    expect(adapter.getState().state).toBe('paused');
  });

  it('unmounting the receivers unregisters their sessions and drops their adapters', async () => {
    const { manager, unmount } = liveGrid();
    expect(getPauseResumeFactory().get('screen_share_student-3_live')).not.toBeNull();
    unmount();
    await settle();
    expect(manager.getCurrentState().sessionCount).toBe(0);
    expect(getPauseResumeFactory().getActiveAdapters()).toEqual([]);
  });
});

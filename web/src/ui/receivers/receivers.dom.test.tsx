import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../../screenshare/teacher-share/shareStateMachine';
import { ReceiverGateway } from './ReceiverGateway';
import { createReceiverServices, idleStudentStreamSources, ReceiverServicesContext } from './receiverServices';
import { TeacherShareReception } from '../../screenshare/receivers/teacherShareReception';

// jsdom has no media playback.
Object.defineProperty(HTMLMediaElement.prototype, 'play', { configurable: true, value: () => Promise.resolve() });
Object.defineProperty(HTMLMediaElement.prototype, 'pause', { configurable: true, value: () => undefined });

describe('receiver gateway', () => {
  it('shows the student-stream receiver until the teacher share becomes renderable, then the teacher-share receiver', () => {
    const timers = new FakeTimers();
    const records = new TeacherShareStateMachine(undefined, timers.now);
    const reception = new TeacherShareReception({
      records,
      timers,
      log: console,
      getPeerConnection: () => null,
      signaling: () => null,
      sessionId: () => null,
    });
    const services = createReceiverServices({
      stores: records.stores,
      requestRecovery: (input) => reception.requestTeacherShareReceiverRecovery(input),
      studentStreams: idleStudentStreamSources(),
      timers,
    });
    render(
      <ReceiverServicesContext.Provider value={services}>
        <ReceiverGateway clientId="teacher-1" />
      </ReceiverServicesContext.Provider>,
    );
    expect(screen.getByTestId('orvel-screen-share-receiver')).toBeTruthy();
    reception.noteIncomingSession('teacher-1', { teacherShareSessionId: 'ts-1' });
    act(() => {
      reception.syncTeacherShareReceiveProjection(
        'teacher-1',
        { id: 'm-1', getTracks: () => [{ readyState: 'live' }] },
        'ontrack',
      );
    });
    expect(screen.getByTestId('orvel-teacher-share-receiver')).toBeTruthy();
  });
});

import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { PresentationPresence } from '../../../screenshare/teacher-share/presentationPresence';
import type { TeacherShareSurface } from '../useStudentTeacherShareRenderSurface';
import { TeacherShareArea } from '../LandingAreas';
import { studentPresentationView } from './classPresentation';

afterEach(cleanup);
const t = (key: string) => key;

const presence = (over: Partial<PresentationPresence>): PresentationPresence => ({
  roomId: '42',
  active: true,
  known: true,
  revision: 3,
  sessionId: 'p-1',
  studentId: 'student-a',
  studentName: '이학생',
  ...over,
});

describe("a student's view of a classmate's presentation", () => {
  it.each([
    ['the presented student', presence({}), 42, 'student-a', 'presenting', 'presenter'],
    ['a classmate', presence({}), 42, 'student-b', 'presenting', 'viewer'],
    ['a room id given as text', presence({}), '42', 'student-b', 'presenting', 'viewer'],
    ['no presentation running', presence({ active: false }), 42, 'student-a', 'idle', 'viewer'],
    ['a record left from another room', presence({ roomId: '7' }), 42, 'student-b', 'idle', 'viewer'],
    ['no room', presence({}), null, 'student-b', 'idle', 'viewer'],
  ] as const)('%s', (_, record, roomId, selfId, phase, role) => {
    const view = studentPresentationView(record, roomId, selfId);
    expect(view).toMatchObject({ phase, role });
    expect(view.presenterName).toBe(phase === 'idle' ? null : '이학생');
  });

  const waiting = {
    fullScreen: false,
    target: null,
    waitReason: 'none',
    freshness: 'none',
  } as unknown as TeacherShareSurface;

  it.each([
    ['viewer', 'presentation-waiting-screen', 'monitoring.presentation.viewerDescription'],
    ['presenter', 'landing-waiting-teacher-share', 'monitoring.presentation.presenterDescription'],
  ] as const)('the %s sees the bar with its description and the matching waiting text', (role, waitingId, text) => {
    const view = render(
      <TeacherShareArea
        surface={waiting}
        presentation={{ phase: 'presenting', role, presenterName: '이학생' }}
        t={t}
      />,
    );
    expect(view.getByTestId('presentation-bar').textContent).toContain(text);
    expect(view.getByTestId('presentation-bar-name').textContent).toBe('이학생');
    expect(view.getByTestId(waitingId)).toBeTruthy();
  });

  it('without a presentation there is no bar and the teacher share is awaited', () => {
    const view = render(
      <TeacherShareArea
        surface={waiting}
        presentation={{ phase: 'idle', role: 'viewer', presenterName: null }}
        t={t}
      />,
    );
    expect(view.queryByTestId('presentation-bar')).toBeNull();
    expect(view.getByTestId('landing-waiting-teacher-share')).toBeTruthy();
  });
});

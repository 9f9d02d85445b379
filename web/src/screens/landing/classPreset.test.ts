// Saving the running class's students as a class preset: who is kept, what is sent, and the three notices.
import { describe, expect, it } from 'vitest';
import { CLASS_PRESET_TEXTS, saveClassPreset } from './classPreset';

const clients = {
  'teacher-1': { type: 'teacher', userName: '김선생', schoolCode: 'X' },
  a: {
    type: 'student',
    userName: '이학생',
    studentGrade: '5',
    studentClass: '1',
    studentNumber: '7',
    sessionKey: 'k1',
    schoolCode: '7011001',
  },
  again: {
    type: 'student',
    userName: '이학생',
    studentGrade: '5',
    studentClass: '1',
    studentNumber: '7',
    sessionKey: 'k1',
  },
  b: { type: 'student', userName: '박학생', studentGrade: '5', studentClass: '2', deviceId: 'd2' },
  room: { type: 'student', accountKind: 'special_room', userName: '1모둠', deviceId: 'd3', roomName: '과학실' },
  noClass: { type: 'student', userName: '최학생', sessionKey: 'k4' },
};

function run(room: { schoolCode?: string | null; clients: Record<string, Record<string, unknown>> }, fail = false) {
  const sent: unknown[] = [];
  const toasts: string[] = [];
  const done = saveClassPreset(
    {
      presets: {
        createPreset: async (preset) => {
          sent.push(preset);
          if (fail) throw new Error('500');
        },
      },
      timers: { now: () => new Date(2026, 2, 2, 9, 5).getTime() },
      toast: (type, message) => toasts.push(`${type} ${message}`),
      log: { warn: () => undefined },
    },
    room,
  );
  return { done, sent, toasts };
}

describe('the class preset', () => {
  it('holds the students with grade, class and name once each, private, with the students’ school', async () => {
    const { done, sent, toasts } = run({ schoolCode: null, clients });
    expect(await done).toBe(true);
    expect(sent).toEqual([
      {
        name: '2026-03-02 09:05',
        scope: 'private',
        schoolCode: '7011001',
        students: [
          { userName: '이학생', grade: '5', class: '1', studentNumber: '7', sessionKey: 'k1', accountKind: 'student' },
          { userName: '박학생', grade: '5', class: '2', deviceId: 'd2', accountKind: 'student' },
        ],
      },
    ]);
    expect(toasts).toEqual([`success ${CLASS_PRESET_TEXTS.saved}`]);
  });

  it('says so when nobody can be saved, and when the service fails', async () => {
    const empty = run({ schoolCode: 'S', clients: { room: clients.room, noClass: clients.noClass } });
    expect(await empty.done).toBe(false);
    expect([empty.sent, empty.toasts]).toEqual([[], [`info ${CLASS_PRESET_TEXTS.noStudents}`]]);
    const failing = run({ schoolCode: 'S', clients }, true);
    expect(await failing.done).toBe(false);
    expect(failing.toasts).toEqual([`error ${CLASS_PRESET_TEXTS.failed}`]);
    expect(failing.sent).toMatchObject([{ schoolCode: 'S' }]);
  });
});

import { describe, expect, it } from 'vitest';
import { realtimeEntryState } from './RealtimeMenuEntry';

describe('the extra menu realtime entry', () => {
  it.each([
    [{ realtime: false, presentationBusy: false, students: 2 }, 'monitoring.viewRealtime', false, null],
    [{ realtime: true, presentationBusy: false, students: 2 }, 'monitoring.stopRealtime', false, null],
    [
      { realtime: false, presentationBusy: true, students: 2 },
      'monitoring.viewRealtime',
      true,
      'monitoring.unavailableDuringPresentation',
    ],
    [{ realtime: false, presentationBusy: false, students: 0 }, 'monitoring.viewRealtime', true, null],
  ])('%o → %s, disabled %s, hint %s', (input, label, disabled, hint) => {
    expect(realtimeEntryState(input)).toMatchObject({ label, disabled, hint });
  });

  it('names the missing students', () => {
    expect(realtimeEntryState({ realtime: false, presentationBusy: false, students: 0 }).noStudents).toBe(true);
  });
});

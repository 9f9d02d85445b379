import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  STUDENT_STATUS_TEXTS,
  useMyHandRaise,
  useStudentStatusActions,
  useStudentStatusData,
} from './StudentStatusProvider';

describe('the student-status hooks outside their provider', () => {
  it.each([
    [useStudentStatusActions, STUDENT_STATUS_TEXTS.actionsOutside],
    [useStudentStatusData, STUDENT_STATUS_TEXTS.dataOutside],
    [useMyHandRaise, STUDENT_STATUS_TEXTS.handOutside],
  ])('%o fails with its text', (hook, text) => {
    const Probe = () => {
      hook();
      return null;
    };
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow(text);
    quiet.mockRestore();
  });
});

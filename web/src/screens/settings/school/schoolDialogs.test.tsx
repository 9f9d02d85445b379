import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import { appAlert } from '../../../ui/appAlert';
import type { SchoolDataDeps } from './schoolDataDeps';
import { SchoolDataEntries } from './SchoolDataDialogs';
import { PROTECTION_REFUSED, type RosterStudent } from './schoolData';
import { connectWhiteboard, WHITEBOARD_TEXTS } from './WhiteboardSection';

afterEach(() => {
  cleanup();
  appAlert.hide();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const kim: RosterStudent = {
  id: 1,
  name: '김하나',
  current_grade: '5',
  current_class: '1',
  current_number: 7,
  personal_note: '',
};

function deps(over: Partial<SchoolDataDeps> = {}): SchoolDataDeps {
  return {
    protection: { applies: async () => true, set: vi.fn(async () => true) },
    students: vi.fn(async () => [kim]),
    restrictions: vi.fn(async () => []),
    addRestriction: vi.fn(async () => null),
    setSeverity: vi.fn(async () => null),
    deleteRestriction: vi.fn(async () => null),
    addStudent: vi.fn(async () => null),
    editStudent: vi.fn(async () => null),
    excludeStudent: vi.fn(async () => true),
    saveNote: vi.fn(async (_id, _which, text: string) => text),
    schoolStats: vi.fn(async () => []),
    ...over,
  };
}

async function entries(given: SchoolDataDeps) {
  render(
    <HalvThemeProvider store={memory()}>
      <SchoolDataEntries deps={given} row={(title, control) => <div title={title}>{control}</div>} />
    </HalvThemeProvider>,
  );
  await act(async () => undefined);
}

describe('school data entries', () => {
  it('a failed capture protection opens no roster and shows the message', async () => {
    const given = deps({ protection: { applies: async () => true, set: vi.fn(async () => false) } });
    await entries(given);
    await act(async () => fireEvent.click(screen.getByTestId('settings-open-roster')));
    expect(screen.queryByTestId('roster-dialog')).toBeNull();
    expect(given.students).not.toHaveBeenCalled();
    expect(appAlert.getState()).toMatchObject({ visible: true, message: PROTECTION_REFUSED });
  });

  it('the roster opens protected, searches on typing, and closing ends the protection', async () => {
    const given = deps();
    await entries(given);
    await act(async () => fireEvent.click(screen.getByTestId('settings-open-roster')));
    expect(screen.getByTestId('roster-student-1').getAttribute('data-name')).toBe('김하나');
    await act(async () => fireEvent.change(screen.getByTestId('roster-search'), { target: { value: '517' } }));
    expect(given.students).toHaveBeenLastCalledWith({ q: '517' });
    await act(async () => fireEvent.click(screen.getByTestId('roster-dialog-close')));
    expect(given.protection.set).toHaveBeenCalledTimes(2);
    expect(vi.mocked(given.protection.set).mock.calls.map(([on]) => on)).toEqual([true, false]);
  });

  it('a protection switched off under the open roster closes it with the message', async () => {
    let report: (on: boolean) => void = () => undefined;
    const given = deps({
      protection: {
        applies: async () => true,
        set: vi.fn(async () => true),
        watch: (l) => ((report = l), () => undefined),
      },
    });
    await entries(given);
    await act(async () => fireEvent.click(screen.getByTestId('settings-open-roster')));
    expect(screen.getByTestId('roster-dialog')).toBeTruthy();
    await act(async () => report(false));
    expect(screen.queryByTestId('roster-dialog')).toBeNull();
    expect(appAlert.getState()).toMatchObject({ visible: true, message: PROTECTION_REFUSED });
  });

  it('adding a student needs all four fields and sends digits only', async () => {
    const given = deps();
    await entries(given);
    await act(async () => fireEvent.click(screen.getByTestId('settings-open-roster')));
    fireEvent.click(screen.getByTestId('roster-add'));
    fireEvent.change(screen.getByTestId('roster-form-name'), { target: { value: '새학생' } });
    fireEvent.change(screen.getByTestId('roster-form-grade'), { target: { value: '5학년' } });
    fireEvent.change(screen.getByTestId('roster-form-cls'), { target: { value: '1' } });
    await act(async () => fireEvent.click(screen.getByTestId('roster-form-save')));
    expect(given.addStudent).not.toHaveBeenCalled();
    expect(appAlert.getState().message).toBe('이름, 학년, 반, 번호를 모두 입력해 주세요.');
    fireEvent.change(screen.getByTestId('roster-form-number'), { target: { value: '7' } });
    await act(async () => fireEvent.click(screen.getByTestId('roster-form-save')));
    expect(given.addStudent).toHaveBeenCalledWith({
      name: '새학생',
      current_grade: '5',
      current_class: '1',
      current_number: '7',
    });
  });
});

describe('connecting a whiteboard', () => {
  const ui = (agree: boolean) => ({ confirm: vi.fn(async () => agree), fail: vi.fn() });

  it('a conflict asks for the takeover and retries with it', async () => {
    const activate = vi.fn(async (_device: string, force: boolean) => ({
      status: force ? ('activated' as const) : ('conflict' as const),
      grantId: 'g',
    }));
    const answer = ui(true);
    expect(await connectWhiteboard({ activate }, 'board', answer)).toBe(true);
    expect(activate.mock.calls).toEqual([
      ['board', false],
      ['board', true],
    ]);
    expect(answer.confirm).toHaveBeenCalledWith(WHITEBOARD_TEXTS.takeoverTitle, WHITEBOARD_TEXTS.takeoverMessage);
  });

  it.each([
    ['unsupported', async () => ({ status: 'unsupported' as const, grantId: 'g' })],
    ['a failure', async () => Promise.reject(new Error('HTTP 500'))],
  ])('%s is told with the connect failure', async (_case, activate) => {
    const answer = ui(true);
    expect(await connectWhiteboard({ activate }, 'board', answer)).toBe(false);
    expect(answer.fail).toHaveBeenCalledWith(WHITEBOARD_TEXTS.connectFailed);
  });
});

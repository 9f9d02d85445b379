import { cleanup, fireEvent, render as plainRender } from '@testing-library/react';
import type { ReactElement } from 'react';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../../../testing/memoryKeyValueStore';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { qrPath } from '../../../ui/QrCode';
import { ParticipantsDialog, RoomCodeDialog } from './ClassDialogs';
import { participantRows, startTimeText } from './classDialogTexts';

afterEach(cleanup);

const render = (element: ReactElement) =>
  plainRender(element, {
    wrapper: ({ children }) => <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>,
  });

describe('participants', () => {
  const clients = {
    t1: { type: 'teacher', userName: '김선생' },
    s1: { type: 'student', userName: '이학생', studentClass: '3', studentNumber: 12 },
    s2: { type: 'student', displayName: '박학생', studentClass: '2' },
  };

  it('marks the teacher and the own entry and gives students their class and number', () => {
    expect(participantRows({ clientIds: ['t1', 's1', 's2'], clients, hostId: 't1', ownId: 't1' })).toEqual([
      { clientId: 't1', name: '김선생', tags: ['선생님', '나'] },
      { clientId: 's1', name: '이학생', tags: ['3반 12번'] },
      { clientId: 's2', name: '박학생', tags: ['2반'] },
    ]);
  });

  it('shows the total, the start time and the close; empty shows its text', () => {
    const onClose = vi.fn();
    const rows = participantRows({ clientIds: ['t1', 's1', 's2'], clients, hostId: 't1', ownId: null });
    const view = render(<ParticipantsDialog rows={rows} startedAt={null} onClose={onClose} />);
    const dialog = view.getByTestId('participants-dialog');
    expect(dialog.textContent).toContain('현재 참여자');
    expect(view.getByTestId('participants-total').textContent).toBe('총 3명');
    expect(view.getByTestId('participants-started').textContent).toBe('--:--');
    expect(dialog.querySelectorAll('li[data-client-id]')).toHaveLength(3);
    fireEvent.click(dialog.querySelector(':scope > button')!);
    expect(onClose).toHaveBeenCalled();
    view.unmount();
    expect(
      render(<ParticipantsDialog rows={[]} startedAt={null} onClose={onClose} />).container.ownerDocument.body
        .textContent,
    ).toContain('참여자가 없습니다');
  });

  it.each([
    [null, '--:--'],
    ['', '--:--'],
    ['not a time', '--:--'],
    [new Date(2026, 2, 2, 9, 5).getTime(), '09:05'],
  ])('start %s reads %s', (startedAt, shown) => {
    expect(startTimeText(startedAt)).toBe(shown);
  });
});

describe('room code dialog', () => {
  it('draws the code as a QR of 200 units next to the code and closes on a tap outside', () => {
    const onClose = vi.fn();
    const view = render(<RoomCodeDialog roomCode="482913" onClose={onClose} />);
    const svg = view.getByTestId('room-code-qr').querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('200');
    expect(svg.querySelector('path')!.getAttribute('d')).toBe(qrPath('482913', 'M').path);
    expect(view.getByTestId('room-code-value').textContent).toBe('482913');
    fireEvent.click(view.getByTestId('room-code-value'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(view.getByTestId('room-code-dialog').parentElement!);
    expect(onClose).toHaveBeenCalled();
  });

  it('without a code shows dashes and no QR', () => {
    const view = render(<RoomCodeDialog roomCode={null} onClose={() => undefined} />);
    expect(view.getByTestId('room-code-value').textContent).toBe('------');
    expect(view.queryByTestId('room-code-qr')).toBeNull();
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../../../testing/memoryKeyValueStore';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { FrameClock } from './frames';
import { StudentListModal } from './StudentListModal';
import { StudentPickerModal } from './StudentPickerModal';

// Each draw renders every frame of its reels on the fake clock: on a machine busy with builds that takes longer than
// the default 5 s.
vi.setConfig({ testTimeout: 30_000 });

afterEach(cleanup);

const wrapper = ({ children }: { children: ReactNode }) => (
  <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>
);

// Frames that run only when the test moves the clock, one frame per 16 ms.
class ManualFrames implements FrameClock {
  time = 0;
  private queued = new Map<number, () => void>();
  private next = 1;
  reduced = false;
  now = () => this.time;
  request = (callback: () => void) => {
    this.queued.set(this.next, callback);
    return this.next++;
  };
  cancel = (handle: unknown) => void this.queued.delete(handle as number);
  reducedMotion = () => this.reduced;
  run(ms: number) {
    for (let end = this.time + ms; this.time < end;) {
      this.time += 16;
      const due = [...this.queued.values()];
      this.queued.clear();
      act(() => due.forEach((callback) => callback()));
    }
  }
}

const clients = {
  t: { type: 'teacher', userName: '선생님' },
  s1: { type: 'student', userName: '김하나', studentNumber: '1' },
  s2: { type: 'student', userName: '이둘', studentNumber: '2' },
  s3: { type: 'student', userName: '박셋', studentNumber: '3' },
};

it('with no-repeat three draws list three different students, and the fourth waits for "초기화"', () => {
  const frames = new ManualFrames();
  const view = render(
    <StudentPickerModal visible clients={clients} onClose={vi.fn()} random={() => 0} frames={frames} />,
    { wrapper },
  );
  fireEvent.click(view.getByTestId('picker-no-repeat'));
  expect(view.getByTestId('picker-remaining').textContent).toBe('(남은 학생수: 3명)');
  for (let i = 0; i < 3; i++) {
    fireEvent.click(view.getByTestId('picker-draw'));
    expect((view.getByTestId('picker-draw') as HTMLButtonElement).disabled).toBe(true);
    frames.run(4000);
    expect(view.getByTestId('confetti')).toBeTruthy();
  }
  expect((view.getByTestId('picker-draw') as HTMLButtonElement).disabled).toBe(true);
  expect(view.getByTestId('picker-remaining').textContent).toBe('(남은 학생수: 0명)');
  fireEvent.click(view.getByTestId('picker-history-toggle'));
  const entries = view.getAllByTestId('picker-history-entry').map((li) => li.textContent);
  expect(entries.map((text) => text?.split(' ').slice(0, 2).join(' '))).toEqual(['1번 김하나', '2번 이둘', '3번 박셋']);
  expect(view.getByTestId('picker-history-toggle').textContent).toBe('추첨 기록 (3회)');
  expect(view.getByTestId('slot-result-userName').textContent).toBe('박셋');
  fireEvent.click(view.getByTestId('picker-reset'));
  expect((view.getByTestId('picker-draw') as HTMLButtonElement).disabled).toBe(false);
});

it('the confetti under reduced motion completes at once', () => {
  const frames = new ManualFrames();
  frames.reduced = true;
  const view = render(
    <StudentPickerModal visible clients={clients} onClose={vi.fn()} random={() => 0.5} frames={frames} />,
    { wrapper },
  );
  fireEvent.click(view.getByTestId('picker-draw'));
  frames.run(3000);
  expect(view.getByTestId('slot-result-userName').textContent).toBe('이둘');
  expect(view.getByTestId('confetti').dataset.progress).toBe('1');
});

it('without students the picker says so', () => {
  const view = render(<StudentPickerModal visible clients={{}} onClose={vi.fn()} />, { wrapper });
  expect(view.getByTestId('picker-no-students').textContent).toBe('현재 수업에 참여한 학생이 없습니다');
});

it('the student list refreshes every second, shows tooltips after a second and kicks from its row', () => {
  const timers = new FakeTimers();
  const status = { isPc: true, lastUpdated: timers.now() };
  const onKick = vi.fn();
  const view = render(
    <StudentListModal
      visible
      clients={clients}
      hiddenStudentIds={[]}
      statusOf={() => status}
      timers={timers}
      t={(key, args) => (args ? `${key}:${(args as { count: number }).count}` : key)}
      onClose={vi.fn()}
      onHideStudent={vi.fn()}
      onRequestScreenShareRestart={vi.fn()}
      onWakeStudentScreen={vi.fn()}
      onKickStudent={onKick}
    />,
    { wrapper },
  );
  expect(view.getAllByTestId('student-list-row')).toHaveLength(3);
  expect(view.getAllByTestId('student-list-battery').map((cell) => cell.textContent)).toEqual(['PC', 'PC', 'PC']);
  expect(view.getAllByTestId('student-list-time')[0].textContent).toBe('monitoring.timeAgo.seconds:0');
  act(() => timers.advance(5_000));
  expect(view.getAllByTestId('student-list-time')[0].textContent).toBe('monitoring.timeAgo.seconds:5');
  const kick = view.getAllByTestId('student-list-kick')[1];
  fireEvent.mouseEnter(kick);
  act(() => timers.advance(999));
  expect(view.queryByRole('tooltip')).toBeNull();
  act(() => timers.advance(1));
  expect(view.getByRole('tooltip').textContent).toBe('monitoring.kickStudent');
  fireEvent.click(kick);
  expect(onKick).toHaveBeenCalledWith('s2');
});

// The extra menu's entry that turns the realtime grid (live video of every student) on and off. It rests while a
// student presents or a presentation is being started or stopped, and without students.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';

type T = (key: string, ...args: unknown[]) => string;

export const NO_STUDENTS_TEXT = '학생이 없습니다.';

export function realtimeEntryState(input: { realtime: boolean; presentationBusy: boolean; students: number }) {
  const label = input.realtime ? 'monitoring.stopRealtime' : 'monitoring.viewRealtime';
  if (input.presentationBusy) return { label, disabled: true, hint: 'monitoring.unavailableDuringPresentation' };
  if (input.students === 0) return { label, disabled: true, hint: null, noStudents: true };
  return { label, disabled: false, hint: null };
}

export function RealtimeMenuEntry(props: {
  realtime: boolean;
  presentationBusy: boolean;
  students: number;
  streams(): ActiveStreamRecord[];
  toggle(streams: ActiveStreamRecord[]): unknown;
  onDone(): void;
  t: T;
}) {
  const state = realtimeEntryState(props);
  const title = state.hint ? props.t(state.hint) : state.noStudents ? NO_STUDENTS_TEXT : undefined;
  return (
    <button
      type="button"
      role="menuitem"
      data-testid="landing-realtime-toggle"
      data-realtime={props.realtime ? 'true' : 'false'}
      disabled={state.disabled}
      title={title}
      onClick={() => {
        props.onDone();
        void props.toggle(props.streams());
      }}
    >
      {props.t(state.label)}
    </button>
  );
}

// The in-class screen's main area: for the host the monitoring grid and the hidden-students panel; for a participant the teacher's share or the waiting text.
import { DRAWING_SCREEN_ATTRIBUTE } from './drawing/pageDrawing';
import { OrvelTeacherShareReceiver } from '../../ui/receivers/OrvelTeacherShareReceiver';
import type { GridStudents } from './gridStudents';
import { nameOf } from './gridStudents';
import type { ReactNode } from 'react';
import type { TeacherShareSurface } from './useStudentTeacherShareRenderSurface';
import { PresentationBar } from './monitoring/PresentationBar';
import type { StudentPresentationView } from './monitoring/classPresentation';

type T = (key: string, ...args: unknown[]) => string;

export interface HostGridAreaProps {
  grid: GridStudents;
  /** The monitoring grid of the students' tiles. */
  view: ReactNode;
  t: T;
}

export function HostGridArea({ grid, view, t }: HostGridAreaProps) {
  const hidden = grid.hidden();
  return (
    <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 8, padding: 8 }}>
      {view}
      <section data-testid="landing-hidden-students">
        <h3>{`${t('monitoring.hiddenStudents')} (${hidden.length})`}</h3>
        {hidden.length === 0 ? (
          <p>{t('monitoring.noHiddenStudents')}</p>
        ) : (
          <>
            {hidden.map((id) => (
              <div key={id}>
                <span>{nameOf(id, grid.profileOf(id))}</span>
                <button type="button" onClick={() => grid.toggleHidden(id)}>
                  {t('monitoring.unhide')}
                </button>
              </div>
            ))}
            <button type="button" onClick={() => grid.unhideAll()}>
              {t('monitoring.unhideAll')}
            </button>
          </>
        )}
      </section>
    </div>
  );
}

export function TeacherShareArea({
  surface,
  presentation,
  t,
}: {
  surface: TeacherShareSurface;
  /** A classmate's screen presented to the class, as this student sees it. */
  presentation: StudentPresentationView;
  t: T;
}) {
  const target = surface.fullScreen ? surface.target : null;
  const awaitingPresentation = presentation.phase !== 'idle' && presentation.role === 'viewer';
  return (
    <>
      <PresentationBar
        phase={presentation.phase}
        presenterName={presentation.presenterName}
        role={presentation.role}
        t={t}
      />
      <div
        data-testid="landing-teacher-share"
        data-wait-reason={surface.waitReason}
        data-freshness={surface.freshness}
        {...(target ? { [DRAWING_SCREEN_ATTRIBUTE]: target } : {})}
        style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', minHeight: 0 }}
      >
        {target ? (
          <OrvelTeacherShareReceiver clientId={target} objectFit="contain" style={{ width: '100%', height: '100%' }} />
        ) : awaitingPresentation ? (
          <p data-testid="presentation-waiting-screen">{t('monitoring.presentation.waitingForScreen')}</p>
        ) : (
          <p data-testid="landing-waiting-teacher-share">{t('screen.share.waitingForTeacherShare')}</p>
        )}
      </div>
    </>
  );
}

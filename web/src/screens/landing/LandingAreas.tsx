// The in-class screen's main area: for the host the grid's students as plain cards with their actions and the
// hidden-students panel; for a participant the teacher's share or the waiting text.
import { OrvelTeacherShareReceiver } from '../../ui/receivers/OrvelTeacherShareReceiver';
import type { GridStudents } from './gridStudents';
import { nameOf } from './gridStudents';
import type { createStudentActions } from './studentActions';
import type { TeacherShareSurface } from './useStudentTeacherShareRenderSurface';

type T = (key: string, ...args: unknown[]) => string;

export interface HostGridAreaProps {
  grid: GridStudents;
  actions: ReturnType<typeof createStudentActions>;
  listed: string[];
  roomId: number | string | null;
  t: T;
}

export function HostGridArea({ grid, actions, listed, roomId, t }: HostGridAreaProps) {
  const placeholders = new Map(grid.placeholders().map((p) => [p.clientId, p]));
  const hidden = grid.hidden();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}>
      {listed.length === 0 ? (
        <p data-testid="landing-grid-empty">{t('monitoring.screenShareWillAppearHere')}</p>
      ) : (
        <ul
          data-testid="landing-grid"
          style={{ display: 'flex', flexWrap: 'wrap', gap: 12, listStyle: 'none', padding: 0 }}
        >
          {listed.map((id) => {
            const placeholder = placeholders.get(id);
            return (
              <li key={id} data-testid={`landing-student-${id}`} data-disconnected={placeholder ? 'true' : 'false'}>
                <strong>{placeholder?.clientName ?? nameOf(id, grid.profileOf(id))}</strong>
                {placeholder && <span> · {t('monitoring.disconnected')}</span>}
                <div style={{ display: 'flex', gap: 4 }}>
                  <button type="button" onClick={() => grid.toggleHidden(id)}>
                    {t('monitoring.hideFromGrid')}
                  </button>
                  {placeholder ? (
                    <button type="button" onClick={() => grid.remove(id)}>
                      {t('monitoring.remove')}
                    </button>
                  ) : (
                    <button type="button" onClick={() => void grid.kick(id)}>
                      {t('monitoring.kickStudent')}
                    </button>
                  )}
                  <button
                    type="button"
                    disabled={roomId === null}
                    onClick={() => roomId !== null && actions.wake(roomId, id)}
                  >
                    {t('monitoring.wakeScreen')}
                  </button>
                  <button
                    type="button"
                    disabled={roomId === null}
                    onClick={() => roomId !== null && actions.restart(roomId, id)}
                  >
                    {t('monitoring.requestScreenShareRestart')}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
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

export function TeacherShareArea({ surface, t }: { surface: TeacherShareSurface; t: T }) {
  const target = surface.fullScreen ? surface.target : null;
  return (
    <div
      data-testid="landing-teacher-share"
      data-wait-reason={surface.waitReason}
      data-freshness={surface.freshness}
      style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', minHeight: 0 }}
    >
      {target ? (
        <OrvelTeacherShareReceiver clientId={target} objectFit="contain" style={{ width: '100%', height: '100%' }} />
      ) : (
        <p data-testid="landing-waiting-teacher-share">{t('screen.share.waitingForTeacherShare')}</p>
      )}
    </div>
  );
}

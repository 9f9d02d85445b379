// The waiting room before the lesson. The host sees the room code, the class binding, who is there and the start
// button; a student waits for the start with the host's card. When the class starts everybody moves to `Landing`.
// There is no back action: the way out is the leave button (none for a student admitted by auto-connect).
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { FavouritesDialog } from './FavouritesDialog';
import { ParticipantsDialog, RoomCodeDialog } from '../landing/monitoring/ClassDialogs';
import { participantRows } from '../landing/monitoring/classDialogTexts';
import './e2eHandle';
import {
  nameOf,
  paramsOf,
  returnWhenRoomMissing,
  WaitingRoomController,
  type RoomParams,
} from './waitingRoomController';
import {
  defaultWaitingRoomSeams,
  pageWaitingRoomDeps,
  type WaitingRoomDeps,
  type WaitingRoomSeams,
} from './waitingRoomDeps';

export interface WaitingRoomProps {
  params?: unknown;
  deps?: WaitingRoomDeps;
  seams?: WaitingRoomSeams;
}

export function WaitingRoom({ params, deps: given, seams = defaultWaitingRoomSeams }: WaitingRoomProps) {
  const [deps] = useState(() => given ?? pageWaitingRoomDeps());
  const parsed = paramsOf(params);
  if (parsed.roomId === null || parsed.clientId === null) return <MissingRoom deps={deps} />;
  return <Room deps={deps} seams={seams} params={parsed as RoomParams} />;
}

// Without a room to wait in: the connecting notice, then back to class selection.
function MissingRoom({ deps }: { deps: WaitingRoomDeps }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  useEffect(() => returnWhenRoomMissing(deps), [deps]);
  return (
    <div
      data-testid="screen-WaitingRoom"
      data-state="connecting"
      style={{
        ...fill,
        alignItems: 'center',
        justifyContent: 'center',
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      {t('loading.connecting')}
    </div>
  );
}

const fill: CSSProperties = { flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 };

// The controller of this mount, following the room while the screen is shown, with the texts of the current locale.
function useWaitingRoomController(deps: WaitingRoomDeps, seams: WaitingRoomSeams, params: RoomParams) {
  const { t } = useLocale();
  const [controller] = useState(() => new WaitingRoomController(deps, seams, params, t));
  controller.setTranslate(t);
  useEffect(() => controller.mount(), [controller]);
  return { controller, snapshot: useSyncExternalStore(controller.subscribe, controller.get) };
}

function Room({ deps, seams, params }: { deps: WaitingRoomDeps; seams: WaitingRoomSeams; params: RoomParams }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { colors } = theme;
  const { controller, snapshot } = useWaitingRoomController(deps, seams, params);
  const {
    state,
    isHost,
    roomCode,
    autoConnectStudent,
    students,
    canClaim,
    dialog,
    starting,
    compact,
    favourites,
    presets,
    groups,
    groupsLoading,
    schoolCode,
    resolvedSchool,
    isWhiteboard,
  } = snapshot;
  const { setDialog, setFavourites, loadFavourites, claim, start, leave, bind, unbind, saveGroup } = controller;
  const containerRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);

  // The host's layout follows the window's size.
  useEffect(() => {
    if (!isHost) return;
    const measure = () => {
      const view = containerRef.current;
      const content = contentRef.current;
      controller.measure(window.innerWidth, view?.clientHeight ?? window.innerHeight, content?.scrollHeight ?? 0);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [isHost, controller]);

  const host = state.hostId ? state.clients[state.hostId] : undefined;
  const teacher = deps.signedIn().profile;
  const bound = [
    ...(state.targetClasses ?? []),
    ...(state.targetStudents ?? []).map((student) => student.userName ?? student.displayName ?? ''),
    ...(state.targetGroupNames ?? []),
  ];
  const exitButton = !autoConnectStudent && (
    <button type="button" data-testid="waiting-leave" onClick={leave} style={button(colors.error)}>
      {isHost ? t('monitoring.leave') : t('screen.class.waiting.button.leave')}
    </button>
  );

  return (
    <div
      ref={containerRef}
      data-testid="screen-WaitingRoom"
      data-role={isHost ? 'host' : 'student'}
      style={{ ...fill, overflow: 'auto', background: colors.background, color: colors.text }}
    >
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, padding: 12 }}>
        <button
          type="button"
          data-testid="waiting-participants"
          onClick={() => setDialog('participants')}
          style={button(colors.primary, true)}
        >
          {t('screen.class.waiting.participants.title')} ({state.clientIds.length})
        </button>
        {exitButton}
      </div>
      <div
        ref={contentRef}
        data-layout={isHost ? (compact ? 'compact' : 'single') : undefined}
        style={{
          display: 'grid',
          gridTemplateColumns: isHost && compact ? '1fr 1fr' : '1fr',
          gap: 24,
          padding: '12px 32px 32px',
          alignItems: 'start',
        }}
      >
        {isHost ? (
          <>
            <section style={card(colors.surface, colors.border)}>
              <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.roomCode.label')}</div>
              <button
                type="button"
                data-testid="waiting-room-code"
                onClick={() => setDialog('roomCode')}
                style={{ ...plain, fontSize: 44, letterSpacing: 10, fontWeight: 700 }}
              >
                {roomCode}
              </button>
              <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.roomCode.description')}</div>
            </section>
            <section style={card(colors.surface, colors.border)} data-testid="waiting-binding">
              {bound.length > 0 ? (
                <>
                  <div>{t('screen.class.waiting.bindClass')}</div>
                  <div data-testid="waiting-bound">{bound.join(', ')}</div>
                  <div style={{ display: 'flex', gap: 8 }}>
                    <button
                      type="button"
                      data-testid="waiting-bind-edit"
                      onClick={() => setDialog('bind')}
                      style={button(colors.primary, true)}
                    >
                      {t('screen.class.waiting.bindClass.edit')}
                    </button>
                    <button type="button" onClick={() => void unbind()} style={button(colors.error, true)}>
                      {t('screen.class.waiting.bindClass.unbind')}
                    </button>
                  </div>
                </>
              ) : (
                <div style={{ display: 'flex', gap: 8 }}>
                  <button
                    type="button"
                    data-testid="waiting-bind"
                    onClick={() => setDialog('bind')}
                    style={button(colors.primary, true)}
                  >
                    {t('screen.class.waiting.bindClass')}
                  </button>
                  <button type="button" onClick={() => setDialog('favourites')} style={button(colors.primary, true)}>
                    {t('screen.class.waiting.bindClass.select')}
                  </button>
                </div>
              )}
              <button
                type="button"
                data-testid="waiting-start"
                disabled={starting}
                onClick={start}
                style={{ ...button(colors.primary), opacity: starting ? 0.6 : 1 }}
              >
                {starting ? t('screen.class.waiting.button.starting') : t('screen.class.waiting.button.start')}
              </button>
            </section>
          </>
        ) : (
          <section
            style={{ ...card(colors.surface, colors.border), alignItems: 'center', textAlign: 'center' }}
            data-testid="waiting-student"
          >
            {canClaim ? (
              <>
                <h2 style={{ margin: 0 }}>{t('screen.class.waiting.handoff.title')}</h2>
                <div style={{ color: colors.textSecondary }}>
                  {t('screen.class.waiting.handoff.guide', { count: students.length })}
                </div>
                <button type="button" onClick={claim} style={button(colors.primary)}>
                  {t('screen.class.waiting.handoff.claim')}
                </button>
              </>
            ) : host ? (
              <>
                <h2 data-testid="waiting-text" style={{ margin: 0 }}>
                  {t('screen.class.waiting.student.waiting')}
                </h2>
                <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.student.subtitle')}</div>
                <HostCard profile={host} name={nameOf(host, t('common.teacher'))} />
              </>
            ) : (
              <>
                <h2 data-testid="waiting-text" style={{ margin: 0 }}>
                  {t('screen.class.waiting.teacher.absent')}
                </h2>
                <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.teacher.absentSubtitle')}</div>
              </>
            )}
          </section>
        )}
      </div>
      {dialog === 'participants' && (
        <ParticipantsDialog
          rows={participantRows({
            clientIds: state.clientIds,
            clients: state.clients,
            hostId: state.hostId,
            ownId: state.currentClientId,
          })}
          startedAt={state.startedAt}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'roomCode' && <RoomCodeDialog roomCode={roomCode} onClose={() => setDialog(null)} />}
      {dialog === 'favourites' && (
        <FavouritesDialog
          favourites={favourites}
          presets={presets}
          roomSchoolCode={state.schoolCode ?? schoolCode}
          services={seams.classBinding}
          bind={bind}
          onFavouritesChanged={setFavourites}
          onPresetsChanged={controller.reloadPresets}
          toast={deps.toast}
          log={deps.log}
          onClose={() => setDialog(null)}
        />
      )}
      <seams.classBinding.BindClassDialog
        visible={dialog === 'bind'}
        onClose={() => {
          setDialog(null);
          void loadFavourites();
        }}
        onBind={bind}
        onSaveGroup={saveGroup}
        binding={{
          targetClasses: state.targetClasses ?? [],
          targetStudents: state.targetStudents ?? [],
          targetGroupNames: state.targetGroupNames ?? [],
        }}
        teacherSchoolName={String(teacher.SchoolName ?? '')}
        teacherSchoolId={String(teacher.schoolId ?? '')}
        resolvedSchool={resolvedSchool}
        participants={state.clients}
        customGroups={groups}
        groupsLoading={groupsLoading}
        allowFavourites={!isWhiteboard}
      />
    </div>
  );
}

function HostCard({ profile, name }: { profile: Record<string, unknown>; name: string }) {
  const avatar = typeof profile.avatarUrl === 'string' && profile.avatarUrl ? profile.avatarUrl : null;
  return (
    <div data-testid="waiting-host-card" style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 8 }}>
      {avatar ? (
        <img src={avatar} alt="" width={48} height={48} style={{ borderRadius: 24 }} />
      ) : (
        <div style={{ width: 48, height: 48, borderRadius: 24, background: '#8883' }} />
      )}
      <strong>{name}</strong>
    </div>
  );
}

const plain: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'inherit',
  cursor: 'pointer',
  padding: 0,
};

const button = (colour: string, outline = false): CSSProperties => ({
  padding: '10px 16px',
  borderRadius: 12,
  border: `1px solid ${colour}`,
  background: outline ? 'transparent' : colour,
  color: outline ? colour : '#fff',
  cursor: 'pointer',
});

const card = (background: string, border: string): CSSProperties => ({
  padding: 24,
  borderRadius: 20,
  background,
  border: `1px solid ${border}`,
  display: 'flex',
  flexDirection: 'column',
  gap: 12,
});

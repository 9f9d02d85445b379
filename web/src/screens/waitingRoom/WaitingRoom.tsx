// The waiting room before the lesson. The host sees the room code, the class binding, who is there and the start
// button; a student waits for the start with the host's card. When the class starts everybody moves to `Landing`.
// There is no back action: the way out is the leave button (none for a student admitted by auto-connect).
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { clientRoleOf } from '../../services/room/clientId';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { FavouritesDialog } from './FavouritesDialog';
import { Modal } from './Modal';
import './e2eHandle';
import { BINDING_TEXTS, mergePresets, type ClassFavourite, type ClassPreset, type CustomGroup, type TargetStudent } from './classBinding';
import {
  claimHandoff,
  CLASS_START_MOVE_MS,
  ClassStartWatch,
  classEndedNotice,
  createLayoutSwitch,
  endOnWhiteboard,
  expelStudents,
  HOME_ROUTE,
  isRoomHost,
  keepOnWhiteboard,
  landingParamsOf,
  leaveAndGoHome,
  leaveWithOptionalExpel,
  MISSING_ROOM_MS,
  requestClassStart,
  studentClientIds,
  whiteboardClientOf,
  type LeaveDeps,
} from './waitingFlow';
import { defaultWaitingRoomSeams, pageWaitingRoomDeps, type WaitingRoomDeps, type WaitingRoomSeams } from './waitingRoomDeps';

export interface WaitingRoomParams {
  roomId: number | null;
  roomCode: string | null;
  clientId: string | null;
  isHost: boolean;
  admissionSource: string | null;
}

export interface WaitingRoomProps {
  params?: unknown;
  deps?: WaitingRoomDeps;
  seams?: WaitingRoomSeams;
}

const paramsOf = (params: unknown): WaitingRoomParams => {
  const record = (params ?? {}) as Record<string, unknown>;
  const roomId = typeof record.roomId === 'number' ? record.roomId : typeof record.roomId === 'string' && record.roomId ? Number(record.roomId) : null;
  return {
    roomId: roomId !== null && Number.isFinite(roomId) ? roomId : null,
    roomCode: typeof record.roomCode === 'string' ? record.roomCode : null,
    clientId: typeof record.clientId === 'string' && record.clientId ? record.clientId : null,
    isHost: record.isHost === true,
    admissionSource: typeof record.admissionSource === 'string' ? record.admissionSource : null,
  };
};

export function WaitingRoom({ params, deps: given, seams = defaultWaitingRoomSeams }: WaitingRoomProps) {
  const [deps] = useState(() => given ?? pageWaitingRoomDeps());
  const parsed = paramsOf(params);
  if (parsed.roomId === null || parsed.clientId === null) return <MissingRoom deps={deps} />;
  return <Room deps={deps} seams={seams} params={parsed as WaitingRoomParams & { roomId: number; clientId: string }} />;
}

// Without a room to wait in: the connecting notice, then back to class selection.
function MissingRoom({ deps }: { deps: WaitingRoomDeps }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  useEffect(() => {
    const handle = deps.timers.setTimeout(() => deps.resetTo(HOME_ROUTE), MISSING_ROOM_MS);
    return () => deps.timers.clearTimeout(handle);
  }, [deps]);
  return (
    <div data-testid="screen-WaitingRoom" data-state="connecting" style={{ ...fill, alignItems: 'center', justifyContent: 'center', background: theme.colors.background, color: theme.colors.text }}>
      {t('loading.connecting')}
    </div>
  );
}

const fill: CSSProperties = { flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 };

// The room state as the room service publishes it; a room service made later (a new connection) is followed too.
function useRoomState(deps: WaitingRoomDeps): RoomState {
  const store = useMemo(() => {
    let current = deps.room()?.getRoomState() ?? initialRoomState();
    return {
      subscribe(notify: () => void) {
        const follow = () =>
          deps.room()?.subscribe((state) => {
            current = state;
            notify();
          }) ?? null;
        let off = follow();
        const stopWatching = deps.onServicesChanged(() => {
          off?.();
          off = follow();
        });
        return () => {
          off?.();
          stopWatching();
        };
      },
      get: () => current,
    };
  }, [deps]);
  return useSyncExternalStore(store.subscribe, store.get);
}

const nameOf = (profile: Record<string, unknown> | undefined, fallback: string): string => {
  for (const key of ['userName', 'UserName', 'displayName', 'enteredName']) {
    const value = profile?.[key];
    if (typeof value === 'string' && value.trim()) return value;
  }
  return fallback;
};

type Dialog = 'participants' | 'roomCode' | 'favourites' | 'bind' | null;

function Room({ deps, seams, params }: { deps: WaitingRoomDeps; seams: WaitingRoomSeams; params: WaitingRoomParams & { roomId: number; clientId: string } }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { colors } = theme;
  const state = useRoomState(deps);
  const clientId = params.clientId;
  const isHost = isRoomHost(state, clientId) || (state.roomId === null && params.isHost);
  const isWhiteboard = clientRoleOf(clientId) === 'whiteboard' || clientId.includes('-whiteboard-');
  const roomCode = state.roomCode ?? params.roomCode;
  const autoConnectStudent = !isHost && (params.admissionSource === 'auto-connect' || seams.isAutoConnectAdmission(roomCode));
  const students = studentClientIds(state, clientId);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [starting, setStarting] = useState(false);
  const [compact, setCompact] = useState(false);
  const [favourites, setFavourites] = useState<ClassFavourite[]>([]);
  const [presets, setPresets] = useState<ClassPreset[]>([]);
  const [groups, setGroups] = useState<CustomGroup[]>([]);
  const [schoolCode, setSchoolCode] = useState<string | null>(null);
  const startWatch = useRef(new ClassStartWatch());
  const focusApplied = useRef(new Set<number>());
  const claimedOffers = useRef(new Set<string>());
  const containerRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);

  const leaveDeps = useMemo<LeaveDeps>(
    () => ({
      timers: deps.timers,
      room: {
        getRoomState: () => deps.room()?.getRoomState() ?? initialRoomState(),
        leaveRoom: async () => {
          const room = deps.room();
          if (!room) throw new Error('Not in a room');
          await room.leaveRoom();
        },
        beginHostExpelExit: (roomId) => deps.room()?.beginHostExpelExit?.(roomId),
      },
      handoff: {
        prepareTeacherHandoff: async (roomId, id) => (await deps.classService()?.prepareTeacherHandoff(roomId, id)) ?? false,
        endTeacherHandoff: async (roomId) => (await deps.classService()?.endTeacherHandoff(roomId)) ?? false,
      },
      sendMessage: (msgType, body) => deps.room()?.sendMessage(msgType, body) ?? false,
      whiteboard: seams.whiteboard,
      toast: (type, key, args) => deps.toast(type, t(key, args ?? {})),
      resetHome: () => deps.resetTo(HOME_ROUTE),
      currentRoute: deps.currentRoute,
      log: deps.log,
    }),
    [deps, seams, t],
  );

  // The host applies the room's default focus mode, once per room.
  useEffect(() => {
    if (!isHost || state.roomId === null || focusApplied.current.has(state.roomId)) return;
    focusApplied.current.add(state.roomId);
    void seams.applyRoomDefaultFocusMode(state.roomId).catch((error: unknown) => deps.log.warn('[WaitingRoom] Default focus mode failed:', error));
  }, [isHost, state.roomId, seams, deps]);

  // The host's binding data: favourites, presets, the school and its custom groups.
  const loadFavourites = () =>
    seams.classBinding
      .loadFavourites()
      .then(setFavourites)
      .catch((error: unknown) => deps.log.warn('[WaitingRoom] Favourites failed to load:', error));
  const loadGroups = (code: string | null) => {
    if (!code) return Promise.resolve();
    return seams.classBinding
      .loadCustomGroups(code)
      .then(setGroups)
      .catch((error: unknown) => deps.log.warn('[WaitingRoom] Custom groups failed to load:', error));
  };
  useEffect(() => {
    if (!isHost || isWhiteboard) return;
    let live = true;
    void loadFavourites();
    void seams.classBinding
      .loadPresets()
      .then(({ own, school }) => live && setPresets(mergePresets(own, school)))
      .catch((error: unknown) => deps.log.warn('[WaitingRoom] Presets failed to load:', error));
    const profile = deps.signedIn().profile;
    void (async () => {
      let code = state.schoolCode;
      if (!code) {
        try {
          const school = await deps.resolveSchool(String(profile.SchoolName ?? ''), String(profile.schoolId ?? ''));
          code = school?.SD_SCHUL_CODE || null;
        } catch (error) {
          deps.log.warn('[WaitingRoom] Host school could not be resolved:', error);
        }
      }
      if (!live) return;
      setSchoolCode(code);
      await loadGroups(code);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isHost, isWhiteboard, deps, seams]);

  // A start moves everybody to the lesson, once per start.
  useEffect(() => {
    if (!startWatch.current.isNewStart(state)) return;
    deps.toast('info', t('screen.class.waiting.redirect.toClass'));
    const snapshot = state;
    const handle = deps.timers.setTimeout(() => deps.resetTo('Landing', landingParamsOf(snapshot, clientId, isHost)), CLASS_START_MOVE_MS);
    return () => deps.timers.clearTimeout(handle);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.classStarted, state.startedBy, state.startedAt, state.roomId]);

  // A class that ended while waiting is announced; the room service's end handling does the rest.
  const [servicesGeneration, setServicesGeneration] = useState(0);
  useEffect(() => deps.onServicesChanged(() => setServicesGeneration((n) => n + 1)), [deps]);
  useEffect(() => {
    const service = deps.classService();
    if (!service) return;
    return service.onClassEnded((record) => {
      const notice = classEndedNotice(record);
      deps.toast('info', t(notice.key, notice.args ?? {}));
    });
  }, [deps, t, servicesGeneration]);

  // While the host has students here, leaving the application expels them first.
  const hasStudents = students.length > 0;
  useEffect(() => {
    if (!isHost || !hasStudents) return;
    return deps.registerExpelStep(() => expelStudents(leaveDeps, clientId));
  }, [isHost, hasStudents, deps, leaveDeps, clientId]);

  // A teacher who is not the host claims a hand-off that the room offers, once per offer.
  const handoff = state.teacherHandoff;
  const canClaim = !isHost && deps.signedIn().isTeacher && !!handoff?.available;
  const claim = () =>
    void claimHandoff(
      {
        claimTeacherHandoff: async (roomId) => (await deps.classService()?.claimTeacherHandoff(roomId)) ?? false,
        confirm: (title, message, args) => deps.confirm(t(title), t(message, args ?? {})),
        freshAccessToken: deps.freshAccessToken,
        activateTeacherSession: seams.whiteboard.activateTeacherSession,
        toast: (type, key) => deps.toast(type, t(key)),
        log: deps.log,
      },
      deps.room()?.getRoomState() ?? state,
      students.length,
    );
  useEffect(() => {
    if (!canClaim || state.roomId === null) return;
    const key = `${state.roomId}|${String(handoff?.preparedAt ?? '')}|${String(handoff?.whiteboardClientId ?? '')}`;
    if (claimedOffers.current.has(key)) return;
    claimedOffers.current.add(key);
    claim();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [canClaim, state.roomId, handoff?.preparedAt, handoff?.whiteboardClientId]);

  // The host's layout: compact columns once a wide window has held its size for a moment.
  useEffect(() => {
    if (!isHost) return;
    const layout = createLayoutSwitch(deps.timers, setCompact);
    const measure = () => {
      const view = containerRef.current;
      const content = contentRef.current;
      layout.measure(window.innerWidth, view?.clientHeight ?? window.innerHeight, content?.scrollHeight ?? 0);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('resize', measure);
      layout.stop();
    };
  }, [isHost, deps]);

  // The request does not wait for its reply: the button reads "starting" while it is being sent.
  const start = () => {
    if (starting) return;
    setStarting(true);
    const problem = requestClassStart(deps.classService(), deps.room()?.getRoomState() ?? state, clientId, isHost);
    queueMicrotask(() => setStarting(false));
    if (problem) deps.toast('error', t(problem));
  };

  const leave = () => {
    if (autoConnectStudent) return;
    const title = t('screen.class.waiting.leave.title');
    const whiteboard = isHost ? whiteboardClientOf(state) : null;
    if (whiteboard) {
      deps.alert(title, t('monitoring.leaveClassWithWhiteboardGuide'), [
        { text: t('common.cancel'), style: 'cancel' },
        { text: t('monitoring.endClass'), style: 'destructive', onPress: () => void endOnWhiteboard(leaveDeps, clientId, whiteboard.deviceId) },
        { text: t('monitoring.keepOnWhiteboard'), onPress: () => void keepOnWhiteboard(leaveDeps, whiteboard.id) },
      ]);
      return;
    }
    let expel = true;
    deps.alert(
      title,
      t('screen.class.waiting.leave.confirm'),
      [
        { text: t('common.cancel'), style: 'cancel' },
        {
          text: t('screen.class.waiting.leave.button'),
          style: 'destructive',
          onPress: () => void (isHost ? leaveWithOptionalExpel(leaveDeps, clientId, expel) : leaveAndGoHome(leaveDeps)),
        },
      ],
      isHost
        ? { value: true, label: t('monitoring.leaveWithExpelCheckbox'), hint: t('monitoring.leaveWithExpelHint'), onChange: (on) => (expel = on) }
        : undefined,
    );
  };

  const bind = async (code: string, classes: string[], targetStudents: TargetStudent[] = [], groupNames: string[] = []) => {
    const room = deps.room();
    if (!room || state.roomId === null) throw new Error('Not in a room');
    await room.bindClass(state.roomId, code, classes, targetStudents, groupNames);
  };
  const unbind = async () => {
    try {
      if (state.roomId !== null) await deps.room()?.unbindClass(state.roomId);
    } catch (error) {
      deps.log.warn('[WaitingRoom] Unbind failed:', error);
      deps.toast('error', t('screen.class.waiting.bindClass.unbindError'));
    }
  };
  const saveGroup = async (name: string, scope: 'private' | 'school', members: TargetStudent[]) => {
    const code = state.schoolCode ?? schoolCode;
    if (!code) {
      deps.toast('error', BINDING_TEXTS.groupSchoolMissing);
      return;
    }
    try {
      await seams.classBinding.createCustomGroup({ name, scope, schoolCode: code, members });
      await loadGroups(code);
      deps.toast('info', BINDING_TEXTS.groupSaved);
    } catch (error) {
      deps.log.warn('[WaitingRoom] Custom group save failed:', error);
      deps.toast('error', BINDING_TEXTS.groupSaveFailed);
    }
  };

  const host = state.hostId ? state.clients[state.hostId] : undefined;
  const bound = [...(state.targetClasses ?? []), ...(state.targetStudents ?? []).map(String), ...(state.targetGroupNames ?? [])];
  const participants = state.clientIds.map((id) => ({ id, name: nameOf(state.clients[id], id), host: id === state.hostId }));
  const exitButton = !autoConnectStudent && (
    <button type="button" data-testid="waiting-leave" onClick={leave} style={button(colors.error)}>
      {isHost ? t('monitoring.leave') : t('screen.class.waiting.button.leave')}
    </button>
  );

  return (
    <div ref={containerRef} data-testid="screen-WaitingRoom" data-role={isHost ? 'host' : 'student'} style={{ ...fill, overflow: 'auto', background: colors.background, color: colors.text }}>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, padding: 12 }}>
        <button type="button" data-testid="waiting-participants" onClick={() => setDialog('participants')} style={button(colors.primary, true)}>
          {t('screen.class.waiting.participants.title')} ({state.clientIds.length})
        </button>
        {exitButton}
      </div>
      <div
        ref={contentRef}
        data-layout={isHost ? (compact ? 'compact' : 'single') : undefined}
        style={{ display: 'grid', gridTemplateColumns: isHost && compact ? '1fr 1fr' : '1fr', gap: 24, padding: '12px 32px 32px', alignItems: 'start' }}
      >
        {isHost ? (
          <>
            <section style={card(colors.surface, colors.border)}>
              <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.roomCode.label')}</div>
              <button type="button" data-testid="waiting-room-code" onClick={() => setDialog('roomCode')} style={{ ...plain, fontSize: 44, letterSpacing: 10, fontWeight: 700 }}>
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
                    <button type="button" onClick={() => setDialog('bind')} style={button(colors.primary, true)}>
                      {t('screen.class.waiting.bindClass.edit')}
                    </button>
                    <button type="button" onClick={() => void unbind()} style={button(colors.error, true)}>
                      {t('screen.class.waiting.bindClass.unbind')}
                    </button>
                  </div>
                </>
              ) : (
                <div style={{ display: 'flex', gap: 8 }}>
                  <button type="button" onClick={() => setDialog('bind')} style={button(colors.primary, true)}>
                    {t('screen.class.waiting.bindClass')}
                  </button>
                  <button type="button" onClick={() => setDialog('favourites')} style={button(colors.primary, true)}>
                    {t('screen.class.waiting.bindClass.select')}
                  </button>
                </div>
              )}
              <button type="button" data-testid="waiting-start" disabled={starting} onClick={start} style={{ ...button(colors.primary), opacity: starting ? 0.6 : 1 }}>
                {starting ? t('screen.class.waiting.button.starting') : t('screen.class.waiting.button.start')}
              </button>
            </section>
          </>
        ) : (
          <section style={{ ...card(colors.surface, colors.border), alignItems: 'center', textAlign: 'center' }} data-testid="waiting-student">
            {canClaim ? (
              <>
                <h2 style={{ margin: 0 }}>{t('screen.class.waiting.handoff.title')}</h2>
                <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.handoff.guide', { count: students.length })}</div>
                <button type="button" onClick={claim} style={button(colors.primary)}>
                  {t('screen.class.waiting.handoff.claim')}
                </button>
              </>
            ) : host ? (
              <>
                <h2 data-testid="waiting-text" style={{ margin: 0 }}>{t('screen.class.waiting.student.waiting')}</h2>
                <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.student.subtitle')}</div>
                <HostCard profile={host} name={nameOf(host, t('common.teacher'))} />
              </>
            ) : (
              <>
                <h2 data-testid="waiting-text" style={{ margin: 0 }}>{t('screen.class.waiting.teacher.absent')}</h2>
                <div style={{ color: colors.textSecondary }}>{t('screen.class.waiting.teacher.absentSubtitle')}</div>
              </>
            )}
          </section>
        )}
      </div>
      {dialog === 'participants' && (
        <Modal title={t('screen.class.waiting.participants.title')} testId="participants-dialog" onClose={() => setDialog(null)} closeText={t('common.close')}>
          <ul style={{ margin: 0, paddingLeft: 18 }}>
            {participants.map((person) => (
              <li key={person.id} data-client-id={person.id}>
                {person.name}
                {person.host ? ` (${t('common.teacher')})` : ''}
              </li>
            ))}
          </ul>
        </Modal>
      )}
      {dialog === 'roomCode' && (
        <Modal title={t('screen.class.waiting.roomCode.label')} testId="room-code-dialog" onClose={() => setDialog(null)} closeText={t('common.close')}>
          <div style={{ fontSize: 96, fontWeight: 800, letterSpacing: 16, textAlign: 'center' }}>{roomCode}</div>
        </Modal>
      )}
      {dialog === 'favourites' && (
        <FavouritesDialog
          favourites={favourites}
          presets={presets}
          roomSchoolCode={state.schoolCode ?? schoolCode}
          services={seams.classBinding}
          bind={bind}
          onFavouritesChanged={setFavourites}
          onPresetsChanged={() =>
            void seams.classBinding.loadPresets().then(({ own, school }) => setPresets(mergePresets(own, school)), () => undefined)
          }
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
        schoolCode={state.schoolCode ?? schoolCode}
        customGroups={groups}
      />
    </div>
  );
}

function HostCard({ profile, name }: { profile: Record<string, unknown>; name: string }) {
  const avatar = typeof profile.avatarUrl === 'string' && profile.avatarUrl ? profile.avatarUrl : null;
  return (
    <div data-testid="waiting-host-card" style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 8 }}>
      {avatar ? <img src={avatar} alt="" width={48} height={48} style={{ borderRadius: 24 }} /> : <div style={{ width: 48, height: 48, borderRadius: 24, background: '#8883' }} />}
      <strong>{name}</strong>
    </div>
  );
}

const plain: CSSProperties = { background: 'transparent', border: 'none', color: 'inherit', cursor: 'pointer', padding: 0 };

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

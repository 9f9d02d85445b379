// The join screen: a six-digit room code, the join button, the failure under the field, and a way back. A route
// may hand over a code to join at once (`autoJoinCode`, with `source` "deep-link" for an auto-connect admission).
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useSocket, type SocketContextValue } from '../../providers/SocketProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { Icon } from '../../ui/Icon';
import { pageJoinClassDeps, type JoinClassDeps } from './joinClassDeps';
import {
  acceptRoomCodeInput,
  admissionSourceOf,
  AUTO_JOIN_DELAY_MS,
  goToRoomRoute,
  joinByCode,
  ROOM_CODE_LENGTH,
  showText,
  type ShownText,
} from './joinFlow';

interface JoinClassParams {
  autoJoinCode?: string;
  source?: string;
}

export interface JoinClassProps {
  params?: unknown;
  canGoBack: boolean;
  goBack(): void;
  deps?: JoinClassDeps;
}

export function JoinClass(props: JoinClassProps) {
  return props.deps ? <JoinClassView {...props} deps={props.deps} /> : <PageJoinClass {...props} />;
}

function PageJoinClass(props: JoinClassProps) {
  const { t } = useLocale();
  const socket = useOptionalSocket();
  const socketRef = useRef<SocketContextValue | null>(socket);
  socketRef.current = socket;
  const [deps] = useState(() => pageJoinClassDeps(t, () => socketRef.current));
  return <JoinClassView {...props} deps={deps} />;
}

// Outside the socket provider (a test of the frame alone) the screen still draws; a join then fails.
function useOptionalSocket(): SocketContextValue | null {
  try {
    return useSocket();
  } catch {
    return null;
  }
}

const paramsOf = (params: unknown): JoinClassParams => {
  const record = (params ?? {}) as Record<string, unknown>;
  return {
    autoJoinCode: typeof record.autoJoinCode === 'string' && record.autoJoinCode ? record.autoJoinCode : undefined,
    source: typeof record.source === 'string' ? record.source : undefined,
  };
};

const hasProfile = (deps: JoinClassDeps) => {
  const profile = deps.identity().profile;
  return !!profile && typeof profile.UserName === 'string' && profile.UserName.trim() !== '';
};

function JoinClassView({ params, canGoBack, goBack, deps }: JoinClassProps & { deps: JoinClassDeps }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { autoJoinCode, source } = paramsOf(params);
  const [code, setCode] = useState('');
  const [error, setError] = useState<ShownText | null>(null);
  const [joining, setJoining] = useState(false);
  const joiningRef = useRef(false);
  const requested = useRef<string | null>(autoJoinCode ?? null);
  const recovered = useRef(new Set<string>());
  const autoJoined = useRef(false);

  const join = async (value: string) => {
    if (joiningRef.current) return;
    joiningRef.current = true;
    setJoining(true);
    setError(null);
    requested.current = value.trim() || requested.current;
    try {
      const outcome = await joinByCode(deps, value, source);
      if (!outcome.ok) setError(outcome.error.inline);
    } finally {
      joiningRef.current = false;
      setJoining(false);
    }
  };

  // On entry: a room still joined is left, unless this entry carries a code to join.
  useEffect(() => {
    setCode('');
    setError(null);
    if (!autoJoinCode && deps.room.isInRoom()) {
      void deps.room
        .leaveRoom()
        .catch((failure: unknown) => deps.log.warn('[JoinClassScreen] Leave on entry failed:', failure));
    }
    // Runs once on entry, with the values of the first render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A handed-over code is joined once, shortly after the screen is up and someone is signed in.
  useEffect(() => {
    if (!autoJoinCode || autoJoined.current || !hasProfile(deps)) return;
    setCode(acceptRoomCodeInput('', autoJoinCode));
    const handle = deps.timers.setTimeout(() => {
      if (autoJoined.current) return;
      autoJoined.current = true;
      void join(autoJoinCode);
    }, AUTO_JOIN_DELAY_MS);
    return () => deps.timers.clearTimeout(handle);
    // `join` is remade on every render; the auto-join is scheduled once per handed-over code.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoJoinCode, deps]);

  // A room of the requested code that is joined already (a join that finished elsewhere) is entered once.
  useEffect(
    () =>
      deps.room.subscribe((state) => {
        if (joiningRef.current || state.roomId === null || !state.roomCode || state.roomCode !== requested.current)
          return;
        const route = state.classStarted ? 'Landing' : 'WaitingRoom';
        const key = `${state.roomId}|${route}|${state.currentClientId ?? ''}`;
        if (recovered.current.has(key)) return;
        recovered.current.add(key);
        const params =
          route === 'Landing'
            ? {
                roomId: state.roomId,
                roomCode: state.roomCode,
                isHost: state.isHost,
                clientId: state.currentClientId,
                classStarted: true,
              }
            : {
                roomId: state.roomId,
                roomCode: state.roomCode,
                clientId: state.currentClientId,
                isHost: state.isHost,
                admissionSource: admissionSourceOf(source),
              };
        void goToRoomRoute(deps, route, params);
      }),
    [deps, source],
  );

  const back = () => {
    if (joiningRef.current) {
      deps.notice(t('screen.class.join.alert.joining.title'), t('screen.class.join.alert.joining.message'));
      return;
    }
    goBack();
  };

  const { colors } = theme;
  return (
    <div
      data-testid="screen-JoinClass"
      style={{
        flex: 1,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: colors.background,
        color: colors.text,
      }}
    >
      <div
        style={{
          width: 'min(420px, 90%)',
          padding: 28,
          borderRadius: 20,
          background: colors.surface,
          border: `1px solid ${colors.border}`,
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          {(canGoBack || joining) && (
            <button
              type="button"
              aria-label={t('common.back')}
              data-testid="join-back"
              onClick={back}
              style={{ background: 'transparent', border: 'none', color: 'inherit', fontSize: 18, cursor: 'pointer' }}
            >
              <Icon size={24} name="arrow-left" />
            </button>
          )}
          <h2 style={{ margin: 0, fontSize: 22 }}>{t('screen.class.join.title')}</h2>
        </div>
        <div style={{ color: colors.textSecondary }}>{t('screen.class.join.description')}</div>
        <label htmlFor="join-room-code" style={{ fontWeight: 600 }}>
          {t('screen.class.join.roomId.label')}
        </label>
        <input
          id="join-room-code"
          data-testid="join-room-code"
          inputMode="numeric"
          autoComplete="off"
          maxLength={ROOM_CODE_LENGTH + 1}
          placeholder={t('screen.class.join.roomId.input.placeholder')}
          value={code}
          disabled={joining}
          onChange={(event) => setCode((previous) => acceptRoomCodeInput(previous, event.target.value))}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && code !== '' && !joining) void join(code);
          }}
          style={{
            fontSize: 28,
            letterSpacing: 8,
            textAlign: 'center',
            padding: 10,
            borderRadius: 12,
            border: `1px solid ${colors.border}`,
          }}
        />
        {error && (
          <div data-testid="join-error" role="alert" style={{ color: colors.error }}>
            {showText(t, error)}
          </div>
        )}
        <button
          type="button"
          data-testid="join-submit"
          disabled={code === '' || joining}
          onClick={() => void join(code)}
          style={{
            padding: '12px 16px',
            borderRadius: 12,
            border: 'none',
            background: colors.primary,
            color: '#fff',
            opacity: code === '' || joining ? 0.5 : 1,
            cursor: code === '' || joining ? 'default' : 'pointer',
          }}
        >
          {t('screen.class.join.button.join')}
        </button>
      </div>
    </div>
  );
}

// The device-setup wrapper of the sign-in and class-selection screens: while its screen is focused and no room is
// entered it runs the page's setup client for the school of whoever is signed in, carries out the console's commands,
// and shows the machine's setup code in the lower-left corner. A long press on that code (only while waiting for
// sign-in with nobody signed in) issues a one-time administrator confirmation code; a reinstalled machine asks for
// its registration code here.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Profile } from '../../services/auth/provider/profiles';
import type {
  AppActivity,
  CommandExecutor,
  SetupCodeListener,
  SetupDeviceState,
  SetupSchool,
} from '../../services/deviceSetup/setupRequests';
import type { RecoveryProof } from '../../services/deviceSetup/setupErrors';
import type { Timers } from '../../services/http/timers';
import { createSetupCommandHandler, schoolScopeOf, type SetupAuth, type SetupCommandDeps } from './setupCommands';
import {
  RECOVERY_CODE_MAX,
  RECOVERY_CODE_MIN,
  recoveryErrorText,
  recoveryExplanation,
  SETUP_TEXTS,
} from './setupTexts';

const LONG_PRESS_MS = 600;
const FLASH_ON_MS = 500;
const FLASH_OFF_MS = 500;
const FLASH_OPACITY = 0.94;
const CONFIRMATION_EXPIRED = 'SETUP_CONFIRMATION_EXPIRED';

export interface SetupClientPort {
  start(): Promise<void>;
  stop(): void;
  requestTeacherConfirmation(): Promise<{ code: string; expiresAt: string }>;
  submitRecoveryCode(code: string): Promise<void>;
}

export interface SetupOverlayDeps {
  createClient(
    state: SetupDeviceState,
    school: SetupSchool,
    executor: CommandExecutor,
    onStatus: SetupCodeListener,
  ): SetupClientPort;
  // Whether the application is in the foreground (its window shown and not minimised).
  activity: AppActivity;
  room: { isInRoom(): boolean; subscribe(listener: () => void): () => void };
  auth: SetupAuth & {
    getState(): { isAuthenticated: boolean; profile: Profile };
    subscribe(listener: () => void): () => void;
  };
  storage: SetupCommandDeps['storage'];
  emit(name: string, payload?: unknown): void;
  playSound(): void;
  timers: Timers;
  log: { warn(...args: unknown[]): void; error(...args: unknown[]): void };
}

type Confirmation = { phase: 'issuing' } | { phase: 'failed' } | { phase: 'shown'; code: string; expiresAt: number };

interface SetupStatus {
  code: string;
  recovery: RecoveryProof | null;
}

const NO_STATUS: SetupStatus = { code: '', recovery: null };

export function SetupOverlay({
  state,
  deps,
  focused = true,
  children,
}: {
  state: SetupDeviceState;
  deps: SetupOverlayDeps;
  // Whether the wrapped screen is the navigator's focused one.
  focused?: boolean;
  children?: ReactNode;
}) {
  const { timers } = deps;
  const auth = useSyncExternalStore(deps.auth.subscribe, deps.auth.getState);
  const inRoom = useSyncExternalStore(deps.room.subscribe, deps.room.isInRoom);
  const subscribeActivity = useCallback(
    (listener: () => void) => deps.activity.subscribe(() => listener()),
    [deps.activity],
  );
  const foreground = useSyncExternalStore(subscribeActivity, deps.activity.isActive);
  const live = focused && !inRoom;
  const scope = useMemo(() => schoolScopeOf(auth.profile), [auth.profile]);
  const scopeKey = JSON.stringify(scope);
  const pressable = state === 'LOGIN_WAITING' && live && !auth.isAuthenticated;

  const [status, setStatus] = useState<SetupStatus>(NO_STATUS);
  const [flashColour, setFlashColour] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [recoveryCode, setRecoveryCode] = useState('');
  const [recoveryError, setRecoveryError] = useState('');
  const [submitting, setSubmitting] = useState(false);

  const clientRef = useRef<SetupClientPort | null>(null);
  const liveRef = useRef(live);
  liveRef.current = live;
  const focusedRef = useRef(focused);
  focusedRef.current = focused;
  const confirmationToken = useRef(0);
  const pressTimer = useRef<unknown>(null);
  const cancelFlash = useRef<(() => void) | null>(null);

  // One flash at a time, cut short when the screen loses focus or the application its foreground.
  const flash = useCallback(
    (colour: string, count: number) =>
      new Promise<void>((resolve) => {
        cancelFlash.current?.();
        let handle: unknown = null;
        let shown = 0;
        const finish = () => {
          if (handle !== null) timers.clearTimeout(handle);
          handle = null;
          if (cancelFlash.current === finish) cancelFlash.current = null;
          setFlashColour(null);
          resolve();
        };
        const on = () => {
          if (shown >= count || !focusedRef.current || !deps.activity.isActive()) return finish();
          setFlashColour(colour);
          handle = timers.setTimeout(off, FLASH_ON_MS);
        };
        const off = () => {
          shown += 1;
          setFlashColour(null);
          handle = timers.setTimeout(on, FLASH_OFF_MS);
        };
        cancelFlash.current = finish;
        on();
      }),
    [deps.activity, timers],
  );

  useEffect(() => {
    if (!focused || !foreground) cancelFlash.current?.();
  }, [focused, foreground]);
  useEffect(() => () => cancelFlash.current?.(), []);

  const executor = useMemo(
    () =>
      createSetupCommandHandler({
        state,
        auth: deps.auth,
        storage: deps.storage,
        emit: deps.emit,
        flash,
        playSound: deps.playSound,
        screenLive: () => liveRef.current,
        foreground: () => deps.activity.isActive(),
        now: () => timers.now(),
      }),
    [state, deps, flash, timers],
  );

  // The client runs while the screen is live, one per school scope.
  useEffect(() => {
    if (!live) return;
    const school = JSON.parse(scopeKey) as SetupSchool;
    const client = deps.createClient(state, school, executor, (code, info) => {
      if (clientRef.current !== client) return;
      setStatus({ code, recovery: info.recoveryRequired ? (info.recovery?.proof ?? 'unknown') : null });
    });
    clientRef.current = client;
    client.start().catch((error: unknown) => deps.log.error('[InitialSetup] client start failed', error));
    return () => {
      clientRef.current = null;
      confirmationToken.current += 1;
      client.stop();
    };
  }, [live, scopeKey, state, executor, deps]);

  // ---- administrator confirmation code

  const closeConfirmation = useCallback(() => {
    confirmationToken.current += 1;
    setConfirmation(null);
  }, []);

  useEffect(() => {
    if (!pressable || !foreground) closeConfirmation();
  }, [pressable, foreground, closeConfirmation]);

  useEffect(() => {
    if (confirmation?.phase !== 'shown') return;
    const handle = timers.setTimeout(closeConfirmation, Math.max(0, confirmation.expiresAt - timers.now()));
    return () => timers.clearTimeout(handle);
  }, [confirmation, timers, closeConfirmation]);

  const requesting = useRef(false);
  const requestConfirmation = () => {
    const client = clientRef.current;
    if (!client || !pressable || requesting.current) return;
    const token = ++confirmationToken.current;
    const current = () => token === confirmationToken.current && clientRef.current === client;
    requesting.current = true;
    setConfirmation({ phase: 'issuing' });
    client
      .requestTeacherConfirmation()
      .then((answer) => {
        const expiresAt = Date.parse(answer.expiresAt);
        if (!answer.code || !(expiresAt > timers.now())) throw new Error(CONFIRMATION_EXPIRED);
        if (current()) setConfirmation({ phase: 'shown', code: answer.code, expiresAt });
      })
      .catch((error: unknown) => {
        if (!current()) return;
        deps.log.warn('[InitialSetup] confirmation code not issued:', error instanceof Error ? error.message : error);
        setConfirmation({ phase: 'failed' });
      })
      .finally(() => {
        requesting.current = false;
      });
  };

  const cancelPress = () => {
    if (pressTimer.current !== null) timers.clearTimeout(pressTimer.current);
    pressTimer.current = null;
  };
  const startPress = () => {
    cancelPress();
    pressTimer.current = timers.setTimeout(() => {
      pressTimer.current = null;
      requestConfirmation();
    }, LONG_PRESS_MS);
  };
  useEffect(() => () => cancelPress(), []); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- registration recovery

  const recovering = status.recovery === 'registration_code' || status.recovery === 'company_otp';
  useEffect(() => {
    if (status.recovery !== null) return;
    setRecoveryCode('');
    setRecoveryError('');
  }, [status.recovery]);

  const submitRecovery = () => {
    const client = clientRef.current;
    const code = recoveryCode.trim();
    if (!client || submitting || code.length < RECOVERY_CODE_MIN) return;
    setSubmitting(true);
    setRecoveryError('');
    client
      .submitRecoveryCode(code)
      .then(() => {
        if (clientRef.current === client) setRecoveryCode('');
      })
      .catch((error: unknown) => {
        if (clientRef.current === client) setRecoveryError(recoveryErrorText(error));
      })
      .finally(() => setSubmitting(false));
  };

  const hasSchool = scope.schoolId !== null || scope.neisOfficeCode !== null;

  return (
    <div style={{ position: 'relative', flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      {children}
      <SetupCodeLabel status={status} pressable={pressable} onPressStart={startPress} onPressEnd={cancelPress} />
      {confirmation && (
        <div
          role="dialog"
          aria-label={SETUP_TEXTS.confirmationTitle}
          data-testid="setup-confirmation"
          style={cardStyle}
        >
          <div style={{ fontWeight: 600 }}>{SETUP_TEXTS.confirmationTitle}</div>
          {confirmation.phase === 'issuing' && <div>{SETUP_TEXTS.confirmationIssuing}</div>}
          {confirmation.phase === 'failed' && <div role="alert">{SETUP_TEXTS.confirmationFailed}</div>}
          {confirmation.phase === 'shown' && (
            <>
              <div data-testid="setup-confirmation-code" style={{ fontSize: 32, fontWeight: 700, letterSpacing: 4 }}>
                {confirmation.code}
              </div>
              <div>{SETUP_TEXTS.confirmationUse}</div>
            </>
          )}
          <button type="button" onClick={closeConfirmation}>
            {SETUP_TEXTS.close}
          </button>
        </div>
      )}
      {recovering && (
        <div role="dialog" aria-label={SETUP_TEXTS.recoveryTitle} data-testid="setup-recovery" style={recoveryStyle}>
          <div style={{ fontWeight: 600 }}>{SETUP_TEXTS.recoveryTitle}</div>
          <div>{recoveryExplanation(status.recovery as 'registration_code' | 'company_otp', hasSchool)}</div>
          <input
            value={recoveryCode}
            placeholder={SETUP_TEXTS.recoveryPlaceholder}
            aria-label={SETUP_TEXTS.recoveryPlaceholder}
            maxLength={RECOVERY_CODE_MAX}
            autoCapitalize="off"
            autoCorrect="off"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setRecoveryCode(event.target.value.slice(0, RECOVERY_CODE_MAX))}
            onKeyDown={(event) => event.key === 'Enter' && submitRecovery()}
          />
          {recoveryError && (
            <div role="alert" data-testid="setup-recovery-error">
              {recoveryError}
            </div>
          )}
          <button
            type="button"
            disabled={submitting || recoveryCode.trim().length < RECOVERY_CODE_MIN}
            onClick={submitRecovery}
          >
            {submitting ? SETUP_TEXTS.recoverySubmitting : SETUP_TEXTS.recoverySubmit}
          </button>
        </div>
      )}
      {flashColour && (
        <div
          data-testid="setup-flash"
          style={{
            position: 'fixed',
            inset: 0,
            background: flashColour,
            opacity: FLASH_OPACITY,
            zIndex: 100_000,
            pointerEvents: 'none',
          }}
        />
      )}
    </div>
  );
}

const cardStyle = {
  position: 'absolute',
  left: '50%',
  top: '50%',
  transform: 'translate(-50%, -50%)',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 12,
  padding: 24,
  minWidth: 280,
  maxWidth: 420,
  textAlign: 'center',
  borderRadius: 12,
  background: '#ffffff',
  color: '#111827',
  boxShadow: '0 8px 32px rgba(0, 0, 0, 0.25)',
  zIndex: 1_000,
} as const;

// In the lower-left corner above the code, so that the sign-in screen stays usable while it asks.
const recoveryStyle = {
  ...cardStyle,
  left: 'calc(12px + env(safe-area-inset-left, 0px))',
  top: 'auto',
  bottom: 'calc(32px + env(safe-area-inset-bottom, 0px))',
  transform: 'none',
} as const;

function SetupCodeLabel({
  status,
  pressable,
  onPressStart,
  onPressEnd,
}: {
  status: SetupStatus;
  pressable: boolean;
  onPressStart(): void;
  onPressEnd(): void;
}) {
  const style = {
    position: 'absolute',
    left: 'calc(12px + env(safe-area-inset-left, 0px))',
    bottom: 'calc(10px + env(safe-area-inset-bottom, 0px))',
    fontSize: '8pt',
    fontWeight: 600,
    opacity: 0.68,
    color: 'inherit',
    zIndex: 10,
  } as const;
  if (status.recovery === 'unknown') {
    return (
      <div data-testid="setup-code" aria-label={SETUP_TEXTS.reenrolUnknownLabel} style={style}>
        {SETUP_TEXTS.reenrolUnknown}
      </div>
    );
  }
  if (!status.code || status.recovery !== null) return null;
  if (!pressable) {
    return (
      <div data-testid="setup-code" style={style}>
        {status.code}
      </div>
    );
  }
  return (
    <button
      type="button"
      data-testid="setup-code"
      aria-label={SETUP_TEXTS.codeLabel + status.code}
      aria-description={SETUP_TEXTS.codeHint}
      title={SETUP_TEXTS.codeHint}
      onPointerDown={onPressStart}
      onPointerUp={onPressEnd}
      onPointerLeave={onPressEnd}
      onPointerCancel={onPressEnd}
      onContextMenu={(event) => event.preventDefault()}
      style={{
        ...style,
        background: 'none',
        border: 'none',
        padding: 0,
        cursor: 'default',
        font: 'inherit',
        fontSize: '8pt',
        fontWeight: 600,
      }}
    >
      {status.code}
    </button>
  );
}

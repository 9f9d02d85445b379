// The special-room sign-in: the room's PIN (cell (1,1)), then the name its user goes by (cell (2,1)). A PIN may
// also open demo access, which the screen turns into the ordinary school search.
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { AuthMode } from '../../services/auth/provider/profiles';
import {
  buildSpecialRoomProfile,
  isValidPin,
  loginMessageKey,
  pinFieldValue,
  PIN_MAX_LENGTH,
  specialRoomErrorCode,
  type ResolveResult,
} from '../../services/specialRoom';
import { SUCCESS_TOAST_DELAY_MS, useAuthScreen, type SceneProps } from './authScreenDeps';
import { fieldStyle, PrimaryButton, SceneCard, useFocusWhenVisible } from './sceneParts';
import { FieldLabel } from '../../ui/FieldLabel';

const key = (name: string) => `screen.auth.specialRoomPin.${name}`;

export interface ResolvedRoom {
  pin: string;
  room: ResolveResult;
}

function SceneError({ text }: { text: string | null }) {
  const theme = useHalvTheme();
  if (!text) return null;
  return (
    <div data-testid="special-room-error" role="alert" style={{ color: theme.colors.error }}>
      {text}
    </div>
  );
}

export function SpecialRoomPinScene({
  visible,
  paginate,
  onDemoAccess,
  onRoom,
}: SceneProps & { onDemoAccess(result: ResolveResult): void; onRoom(resolved: ResolvedRoom): void }) {
  const { t } = useLocale();
  const { deps } = useAuthScreen();
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusWhenVisible(visible, inputRef);

  const ready = isValidPin(pin) && !busy;

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    try {
      const result = await deps.specialRoom.resolvePin(pin);
      if (result.type === 'demo_access') {
        setPin('');
        onDemoAccess(result);
      } else if (result.type === 'special_room') {
        onRoom({ pin, room: result });
        paginate(1, 0);
      } else {
        setError(t(key('error.generic')));
      }
    } catch (failure) {
      setError(t(loginMessageKey(specialRoomErrorCode(failure))));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SceneCard testId="auth-special-room-pin" title={t(key('title'))} onBack={() => paginate(-1, 0)}>
      <input
        ref={inputRef}
        data-testid="special-room-pin"
        aria-label={t(key('input.placeholder'))}
        placeholder={t(key('input.placeholder'))}
        autoCapitalize="characters"
        autoComplete="off"
        autoCorrect="off"
        spellCheck={false}
        maxLength={PIN_MAX_LENGTH}
        value={pin}
        onChange={(event) => {
          setPin(pinFieldValue(event.target.value));
          setError(null);
        }}
        onKeyDown={(event) => event.key === 'Enter' && void submit()}
        style={{ ...fieldStyle, letterSpacing: 4, fontSize: 20, textAlign: 'center' }}
      />
      <SceneError text={error} />
      <PrimaryButton
        testId="special-room-pin-submit"
        label={t(key('button.next'))}
        disabled={!ready}
        onClick={() => void submit()}
      />
    </SceneCard>
  );
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function SpecialRoomNameScene({ visible, paginate, resolved }: SceneProps & { resolved: ResolvedRoom | null }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { deps, auth } = useAuthScreen();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusWhenVisible(visible, inputRef);

  // A name typed for one room never carries over to another PIN or account.
  const pin = resolved?.pin ?? '';
  const accountId = String(resolved?.room.specialRoomAccountId ?? '');
  useEffect(() => setName(''), [pin, accountId]);

  const back = () => {
    setName('');
    setError(null);
    paginate(-1, 0);
  };

  const ready = name.trim() !== '' && !busy && resolved !== null;

  const submit = async () => {
    if (!resolved) {
      back();
      return;
    }
    if (busy) return;
    if (name.trim() === '') {
      setError(t(key('error.nameRequired')));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await auth.setMode(AuthMode.Student);
      const login = await deps.specialRoom.login({ pin: resolved.pin, userName: name });
      const profile = buildSpecialRoomProfile({ login, room: resolved.room, enteredName: name });
      if (!(await auth.setSpecialRoomProfile(profile))) {
        setError(t(key('error.profileSaveFailed')));
        return;
      }
      deps.emit('auth-login-success');
      setName('');
      deps.timers.setTimeout(() => deps.toast('success', t(key('success'))), SUCCESS_TOAST_DELAY_MS);
    } catch (failure) {
      setError(t(loginMessageKey(specialRoomErrorCode(failure))));
    } finally {
      setBusy(false);
    }
  };

  const room = resolved?.room;
  return (
    <SceneCard testId="auth-special-room-name" title={text(room?.roomName) || t(key('title'))} onBack={back}>
      {room && (
        <dl
          data-testid="special-room-facts"
          style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '4px 12px', margin: 0 }}
        >
          <dt style={{ color: theme.colors.textSecondary }}>{t(key('room.school'))}</dt>
          <dd style={{ margin: 0 }}>{text(room.schoolName) || '-'}</dd>
          <dt style={{ color: theme.colors.textSecondary }}>{t(key('room.room'))}</dt>
          <dd data-testid="special-room-room-name" style={{ margin: 0 }}>
            {text(room.roomName)}
          </dd>
        </dl>
      )}
      <FieldLabel htmlFor="special-room-name" text={t(key('name.label'))}>
        <input
          id="special-room-name"
          ref={inputRef}
          data-testid="special-room-name"
          placeholder={t(key('name.placeholder'))}
          value={name}
          onChange={(event) => {
            setName(event.target.value);
            setError(null);
          }}
          onKeyDown={(event) => event.key === 'Enter' && void submit()}
          style={fieldStyle}
        />
      </FieldLabel>
      <SceneError text={error} />
      <PrimaryButton
        testId="special-room-name-submit"
        label={t(key(busy ? 'button.loggingIn' : 'button.login'))}
        disabled={!ready && resolved !== null}
        onClick={() => void submit()}
      />
    </SceneCard>
  );
}

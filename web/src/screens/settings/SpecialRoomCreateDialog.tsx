// A teacher creates a special-room account for a shared classroom machine and is shown its PIN, once. The PIN lives
// only in this dialog's state while the result is shown; closing resets the dialog.
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { DialogFrame } from '../../ui/DialogFrame';
import {
  createMessageKey,
  SpecialRoomService,
  specialRoomErrorCode,
  type SpecialRoomServiceApi,
  type SpecialRoomTarget,
} from '../../services/specialRoom';
import { FieldLabel } from '../../ui/FieldLabel';

export const DISPLAY_NAME_MAX = 100;
const key = (name: string) => `settings.specialRoomCreate.${name}`;

export interface SpecialRoomCreateDialogProps {
  visible: boolean;
  onClose(): void;
  onCreated?(target: SpecialRoomTarget): void;
  service?: Pick<SpecialRoomServiceApi, 'create'>;
}

export function SpecialRoomCreateDialog({
  visible,
  onClose,
  onCreated,
  service = SpecialRoomService,
}: SpecialRoomCreateDialogProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<{ target: SpecialRoomTarget; pin: string } | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const close = () => {
    setName('');
    setBusy(false);
    setError(null);
    setResult(null);
    onClose();
  };

  useEffect(() => {
    if (visible && !result) inputRef.current?.focus();
  }, [visible, result]);

  // The system back action closes the form, but never the PIN before it was confirmed.
  useEffect(() => {
    if (!visible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (!result) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (!visible) return null;
  const ready = name.trim() !== '' && !busy;

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      const created = await service.create(name);
      setResult(created);
      onCreated?.(created.target);
    } catch (failure) {
      setError(t(createMessageKey(specialRoomErrorCode(failure))));
    } finally {
      setBusy(false);
    }
  };

  const button = (primary: boolean) => ({
    padding: '10px 16px',
    borderRadius: 10,
    border: primary ? 'none' : `1px solid ${theme.colors.border}`,
    background: primary ? theme.colors.primary : 'transparent',
    color: primary ? '#fff' : theme.colors.text,
    cursor: 'pointer',
  });

  return (
    <DialogFrame
      label={t(result ? key('result.title') : key('title'))}
      testId="special-room-create-dialog"
      cardStyle={{ width: 'min(420px, 90%)' }}
    >
      {result ? (
        <>
          <h3 style={{ margin: 0 }}>{t(key('result.title'))}</h3>
          <div data-testid="special-room-created-name" style={{ fontWeight: 600 }}>
            {result.target.name}
          </div>
          <div style={{ color: theme.colors.textSecondary }}>{t(key('result.pinLabel'))}</div>
          <div
            data-testid="special-room-created-pin"
            style={{ fontSize: 36, fontWeight: 700, letterSpacing: 6, textAlign: 'center', userSelect: 'all' }}
          >
            {result.pin}
          </div>
          <div>{t(key('result.pinNotice'))}</div>
          <div style={{ color: theme.colors.error }}>{t(key('result.lostPin'))}</div>
          <button type="button" data-testid="special-room-created-confirm" onClick={close} style={button(true)}>
            {t('common.confirm')}
          </button>
        </>
      ) : (
        <>
          <h3 style={{ margin: 0 }}>{t(key('title'))}</h3>
          <div style={{ color: theme.colors.textSecondary }}>{t(key('description'))}</div>
          <FieldLabel htmlFor="special-room-create-name" text={t(key('nameLabel'))}>
            <input
              id="special-room-create-name"
              ref={inputRef}
              data-testid="special-room-create-name"
              placeholder={t(key('namePlaceholder'))}
              maxLength={DISPLAY_NAME_MAX}
              value={name}
              onChange={(event) => {
                setName(event.target.value.slice(0, DISPLAY_NAME_MAX));
                setError(null);
              }}
              onKeyDown={(event) => event.key === 'Enter' && void submit()}
              style={{ padding: '10px 12px', borderRadius: 10, border: '1px solid #8886', fontSize: 16 }}
            />
          </FieldLabel>
          {error && (
            <div data-testid="special-room-create-error" role="alert" style={{ color: theme.colors.error }}>
              {error}
            </div>
          )}
          <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
            <button type="button" onClick={close} style={button(false)}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              data-testid="special-room-create-submit"
              disabled={!ready}
              onClick={() => void submit()}
              style={{ ...button(true), opacity: ready ? 1 : 0.5 }}
            >
              {t(key('submit'))}
            </button>
          </div>
        </>
      )}
    </DialogFrame>
  );
}

// What the settings placeholder offers until the settings screen exists: the one way to create a special room.
export function SpecialRoomCreateEntry() {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-testid="settings-special-room-create" onClick={() => setOpen(true)}>
        {t('settings.account.specialRoomCreate')}
      </button>
      <SpecialRoomCreateDialog visible={open} onClose={() => setOpen(false)} />
    </>
  );
}

// The teacher's profile picture on the account tab: shown always, changed or removed only outside a class. A chosen
// file is checked (JPEG, PNG or WebP, at most 5 MiB) and read, cropped in the round editor and uploaded as PNG.
import { useRef, useState } from 'react';
import { useAuth } from '../../providers/AuthProvider';
import { useLocale } from '../../providers/LocaleProvider';
import { useRoomContext } from '../../providers/RoomProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { appAlert } from '../../ui/appAlert';
import { askForPicture } from '../../ui/picturePrompt';
import { AvatarCropEditor, type CroppedPicture } from './AvatarCropEditor';

export const AVATAR_MAX_BYTES = 5_242_880;
const AVATAR_TYPES = ['image/jpeg', 'image/png', 'image/webp'];

/** The text key that refuses a chosen file, or null for one the upload takes. */
export function avatarFileError(file: { type: string; size: number }): string | null {
  if (!AVATAR_TYPES.includes(file.type)) return 'settings.avatar.unsupportedFormat';
  if (file.size > AVATAR_MAX_BYTES) return 'settings.avatar.fileTooLarge';
  return null;
}

export interface AvatarDeps {
  upload(accessToken: string, dataUrl: string, mimeType: string): Promise<string>;
  delete(accessToken: string): Promise<void>;
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

export function AvatarSection({ deps }: { deps: AvatarDeps }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { profile, token, updateProfile } = useAuth();
  const room = useRoomContext();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<{ dataUrl: string; done(picture: CroppedPicture | null): void } | null>(null);
  const avatar = typeof profile.AvatarSource === 'string' ? profile.AvatarSource : '';
  const editable = !room.isInRoom && token !== null;

  const fail = (error: unknown, fallbackKey: string) =>
    appAlert.alert(t('common.error'), error instanceof Error && error.message ? error.message : t(fallbackKey));

  const choose = async (file: File | undefined) => {
    if (!file || !token) return;
    const refused = avatarFileError(file);
    if (refused) {
      appAlert.alert(t('common.error'), t(refused));
      return;
    }
    let dataUrl: string;
    try {
      dataUrl = await readDataUrl(file);
    } catch {
      appAlert.alert(t('common.error'), t('settings.avatar.readError'));
      return;
    }
    setBusy(true);
    try {
      const picture = await new Promise<CroppedPicture | null>((done) => setEditing({ dataUrl, done }));
      setEditing(null);
      if (!picture) return;
      await deps.upload(token.accessToken, picture.dataUrl, picture.mimeType);
      await updateProfile();
    } catch (error) {
      fail(error, 'settings.avatar.uploadError');
    } finally {
      setBusy(false);
    }
  };

  const remove = () => {
    if (!token) return;
    appAlert.alert(t('settings.avatar.resetTitle'), t('settings.avatar.resetMessage'), [
      { text: t('common.cancel'), style: 'cancel' },
      {
        text: t('settings.avatar.resetToDefault'),
        style: 'destructive',
        onPress: () =>
          void (async () => {
            setBusy(true);
            try {
              await deps.delete(token.accessToken);
              await updateProfile();
            } catch {
              appAlert.alert(t('common.error'), t('settings.avatar.deleteError'));
            } finally {
              setBusy(false);
            }
          })(),
      },
    ]);
  };

  return (
    <div data-testid="settings-avatar" style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '12px 0' }}>
      <div
        data-testid="settings-avatar-image"
        style={{
          width: 56,
          height: 56,
          borderRadius: 28,
          background: theme.colors.primary,
          backgroundImage: avatar ? `url(${JSON.stringify(avatar)})` : undefined,
          backgroundSize: 'cover',
        }}
      />
      {editing && <AvatarCropEditor dataUrl={editing.dataUrl} onDone={editing.done} />}
      {editable && (
        <>
          <input
            ref={input}
            type="file"
            accept={AVATAR_TYPES.join(',')}
            hidden
            data-testid="settings-avatar-file"
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = '';
              void choose(file);
            }}
          />
          <button
            type="button"
            data-testid="settings-avatar-change"
            disabled={busy}
            onClick={() => void askForPicture(() => input.current?.click())}
          >
            {t('settings.avatar.changeTitle')}
          </button>
          {avatar && (
            <button type="button" data-testid="settings-avatar-remove" disabled={busy} onClick={remove}>
              {t('settings.avatar.resetToDefault')}
            </button>
          )}
        </>
      )}
    </div>
  );
}

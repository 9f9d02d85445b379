// The pieces of the class-selection screen: the profile card, the banner with its class-room dialog, the admission
// status, the covers and the teacher's profile and password dialogs.
import { useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import type { Profile } from '../../services/auth/provider/profiles';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { Theme } from '../../providers/ThemeProvider';
import { Icon } from '../../ui/Icon';
import type { BannerRoom } from './bannerPoll';
import { displayNameOf, profileLinesOf } from './profileCard';

export const buttonStyle = (background: string, color = '#fff'): CSSProperties => ({
  padding: '12px 18px',
  borderRadius: 12,
  border: 'none',
  background,
  color,
  cursor: 'pointer',
  fontSize: 16,
});

// A quieter button: the theme's text on the card, framed by its border.
export const secondaryButtonStyle = (theme: Theme): CSSProperties => ({
  ...buttonStyle('transparent', theme.colors.text),
  border: `1px solid ${theme.colors.border}`,
});

export function Card({ children, testId, style }: { children: ReactNode; testId?: string; style?: CSSProperties }) {
  const theme = useHalvTheme();
  return (
    <div
      data-testid={testId}
      style={{
        padding: 20,
        borderRadius: 18,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        color: theme.colors.text,
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
        ...style,
      }}
    >
      {children}
    </div>
  );
}

export function ProfileCard(props: {
  profile: Profile;
  isTeacher: boolean;
  onEditProfile(): void;
  onAvatarPicked(picture: { dataUrl: string; mimeType: string } | null): void;
  onSettings(): void;
  onSupport(): void;
  onSignOut(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const file = useRef<HTMLInputElement>(null);
  const name = displayNameOf(props.profile) ?? t('common.unknown');
  const avatar = typeof props.profile.AvatarSource === 'string' ? props.profile.AvatarSource : '';
  const lineText = (line: ReturnType<typeof profileLinesOf>[number]) => {
    switch (line.kind) {
      case 'gradeClass':
        return `${line.grade}학년 ${line.cls}반${line.number ? ` ${line.number}번` : ''}`;
      default:
        return line.value;
    }
  };
  const pick = (input: HTMLInputElement) => {
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    const reader = new FileReader();
    reader.onload = () =>
      props.onAvatarPicked({ dataUrl: String(reader.result), mimeType: chosen.type || 'image/jpeg' });
    reader.readAsDataURL(chosen);
  };
  return (
    <Card testId="class-selection-profile" style={{ flexDirection: 'row', alignItems: 'center', gap: 16 }}>
      <button
        type="button"
        aria-label={t('settings.avatar.changeTitle')}
        data-testid="profile-avatar"
        onClick={() => file.current?.click()}
        style={{
          width: 64,
          height: 64,
          borderRadius: 32,
          border: 'none',
          background: theme.colors.primary,
          color: '#fff',
          fontSize: 26,
          cursor: 'pointer',
          backgroundImage: avatar ? `url(${JSON.stringify(avatar)})` : undefined,
          backgroundSize: 'cover',
        }}
      >
        {avatar ? '' : name.slice(0, 1)}
      </button>
      <input ref={file} type="file" accept="image/*" hidden onChange={(event) => pick(event.currentTarget)} />
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 4 }}>
        <strong data-testid="profile-name" style={{ fontSize: 20 }}>
          {name}
        </strong>
        {profileLinesOf(props.profile).map((line) => (
          <span key={line.kind} style={{ color: theme.colors.textSecondary }}>
            {lineText(line)}
          </span>
        ))}
      </div>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', justifyContent: 'flex-end' }}>
        {props.isTeacher && (
          <button
            type="button"
            data-testid="profile-edit"
            onClick={props.onEditProfile}
            style={secondaryButtonStyle(theme)}
          >
            {t('profile.settings')}
          </button>
        )}
        {avatar && (
          <button
            type="button"
            data-testid="profile-avatar-delete"
            aria-label={t('settings.avatar.resetToDefault')}
            onClick={() => props.onAvatarPicked(null)}
            style={secondaryButtonStyle(theme)}
          >
            <Icon size={20} name="close" />
          </button>
        )}
        <button
          type="button"
          data-testid="class-selection-settings"
          aria-label={t('settings.title')}
          onClick={props.onSettings}
          style={secondaryButtonStyle(theme)}
        >
          <Icon size={28} name="setting" shown={20} />
        </button>
        <button
          type="button"
          data-testid="class-selection-support"
          aria-label={t('settings.about.contact')}
          onClick={props.onSupport}
          style={secondaryButtonStyle(theme)}
        >
          <Icon size={24} name="info-circle" shown={20} />
        </button>
        <button
          type="button"
          data-testid="class-selection-logout"
          onClick={props.onSignOut}
          style={buttonStyle(theme.colors.error)}
        >
          {t('common.logout')}
        </button>
      </div>
    </Card>
  );
}

export type AdmissionStatusKind = { kind: 'waiting'; position: number } | { kind: 'entering' } | null;

export function AdmissionStatus({ status }: { status: AdmissionStatusKind }) {
  const { t } = useLocale();
  if (!status) return null;
  if (status.kind === 'entering') {
    return (
      <div data-testid="admission-status" data-status="entering">
        <strong>{t('classSelection.autoConnect.entering')}</strong>
        <div>{t('classSelection.autoConnect.enteringSub')}</div>
      </div>
    );
  }
  const ahead = status.position - 1;
  return (
    <div data-testid="admission-status" data-status="waiting">
      <strong>{t('classSelection.autoConnect.waitingTitle')}</strong>
      <div>
        {ahead === 0
          ? t('classSelection.autoConnect.waitingNext')
          : t('classSelection.autoConnect.waitingAhead', { count: ahead })}
      </div>
    </div>
  );
}

export function ClassBanner(props: {
  rooms: BannerRoom[];
  stale: boolean;
  grade: string;
  cls: string;
  status: AdmissionStatusKind;
  onOpen(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  if (props.rooms.length === 0) {
    return props.status ? (
      <Card testId="class-banner-status">
        <AdmissionStatus status={props.status} />
      </Card>
    ) : null;
  }
  const params = { grade: props.grade, cls: props.cls, count: props.rooms.length };
  return (
    <Card testId="class-banner">
      <button
        type="button"
        aria-label={t('classSelection.banner.accessibilityLabel', params)}
        onClick={props.onOpen}
        style={{
          ...buttonStyle(theme.colors.primary),
          display: 'flex',
          justifyContent: 'space-between',
          alignItems: 'center',
        }}
      >
        <span>{t('classSelection.banner.hasClasses', params)}</span>
        <span>{t('classSelection.banner.classListButton')}</span>
      </button>
      <span data-testid="class-banner-freshness" style={{ color: theme.colors.textSecondary, fontSize: 13 }}>
        {t(props.stale ? 'classSelection.banner.statusStale' : 'classSelection.banner.statusFresh')}
      </span>
      <AdmissionStatus status={props.status} />
    </Card>
  );
}

function Modal({
  title,
  children,
  onClose,
  testId,
}: {
  title: string;
  children: ReactNode;
  onClose(): void;
  testId: string;
}) {
  const theme = useHalvTheme();
  const { t } = useLocale();
  return (
    <div
      role="dialog"
      aria-label={title}
      data-testid={testId}
      style={{
        position: 'fixed',
        inset: 0,
        background: '#0008',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 50,
      }}
    >
      <Card style={{ width: 'min(480px, 90%)', maxHeight: '80%', overflowY: 'auto' }}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <h2 style={{ margin: 0, fontSize: 20 }}>{title}</h2>
          <button
            type="button"
            aria-label={t('common.close')}
            onClick={onClose}
            style={buttonStyle('transparent', theme.colors.text)}
          >
            <Icon size={24} name="close" />
          </button>
        </div>
        {children}
      </Card>
    </div>
  );
}

export function ClassRoomDialog({
  rooms,
  onPick,
  onClose,
}: {
  rooms: BannerRoom[];
  onPick(room: BannerRoom): void;
  onClose(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  return (
    <Modal title={t('classSelection.classRoomModal.title')} onClose={onClose} testId="class-room-dialog">
      {rooms.length === 0 && <span>{t('classSelection.classRoomModal.empty')}</span>}
      {rooms.map((room) => (
        <button
          key={room.roomCode}
          type="button"
          data-testid={`class-room-${room.roomCode}`}
          aria-label={t('classSelection.classRoomModal.joinLabel')}
          onClick={() => onPick(room)}
          style={{ ...secondaryButtonStyle(theme), display: 'flex', alignItems: 'center', gap: 12, textAlign: 'left' }}
        >
          {room.hostAvatarUrl ? (
            <img src={room.hostAvatarUrl} alt="" width={36} height={36} style={{ borderRadius: 18 }} />
          ) : (
            <Icon size={72} name="user" shown={36} />
          )}
          <span style={{ flex: 1 }}>{room.hostName || t('common.teacher')}</span>
          <span>{t('classSelection.classRoomModal.participantCount', { count: room.clientCount ?? 0 })}</span>
        </button>
      ))}
    </Modal>
  );
}

export function Cover({ testId, title, sub }: { testId: string; title: string; sub?: string }) {
  const theme = useHalvTheme();
  return (
    <div
      data-testid={testId}
      style={{
        position: 'absolute',
        inset: 0,
        background: theme.colors.background,
        opacity: 0.94,
        color: theme.colors.text,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
        zIndex: 40,
      }}
    >
      <strong style={{ fontSize: 20 }}>{title}</strong>
      {sub && <span style={{ color: theme.colors.textSecondary }}>{sub}</span>}
    </div>
  );
}

const fieldStyle: CSSProperties = {
  padding: '10px 12px',
  borderRadius: 10,
  border: '1px solid #8886',
  fontSize: 16,
  background: 'transparent',
  color: 'inherit',
};

export function TeacherProfileDialog(props: {
  profile: Profile;
  onSave(edits: { teacherSubject: string; teacherIntro: string }): void;
  onChangePassword(): void;
  onClose(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const [subject, setSubject] = useState(text(props.profile.teacherSubject));
  const [intro, setIntro] = useState(text(props.profile.teacherIntro));
  return (
    <Modal title={t('profile.settings')} onClose={props.onClose} testId="teacher-profile-dialog">
      <label htmlFor="teacher-profile-subject">{t('profile.subject')}</label>
      <input
        id="teacher-profile-subject"
        style={fieldStyle}
        value={subject}
        placeholder={t('profile.subjectPlaceholder')}
        onChange={(e) => setSubject(e.target.value)}
      />
      <label htmlFor="teacher-profile-intro">{t('profile.introduction')}</label>
      <textarea
        id="teacher-profile-intro"
        style={fieldStyle}
        rows={3}
        value={intro}
        placeholder={t('profile.introductionPlaceholder')}
        onChange={(e) => setIntro(e.target.value)}
      />
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" onClick={props.onChangePassword} style={secondaryButtonStyle(theme)}>
          {t('profile.changePassword')}
        </button>
        <button
          type="button"
          data-testid="teacher-profile-save"
          onClick={() => props.onSave({ teacherSubject: subject, teacherIntro: intro })}
          style={buttonStyle(theme.colors.primary)}
        >
          {t('common.save')}
        </button>
      </div>
    </Modal>
  );
}

export function PasswordDialog(props: { onSubmit(password: string): void; onClose(): void }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [password, setPassword] = useState('');
  return (
    <Modal title={t('profile.changePassword')} onClose={props.onClose} testId="password-dialog">
      <input
        type="password"
        aria-label={t('profile.newPasswordPlaceholder')}
        style={fieldStyle}
        value={password}
        placeholder={t('profile.newPasswordPlaceholder')}
        onChange={(e) => setPassword(e.target.value)}
      />
      <button
        type="button"
        data-testid="password-submit"
        onClick={() => props.onSubmit(password)}
        style={buttonStyle(theme.colors.primary)}
      >
        {t('common.confirm')}
      </button>
    </Modal>
  );
}

// The settings screen: the general, account and about tabs (the route may hide any), the students' settings lock in
// front of them, and the preferences, each loaded on its own and falling back to its default.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useAuth } from '../../providers/AuthProvider';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme, usePalette } from '../../providers/ThemeProvider';
import { AuthMode, isSpecialRoomAccount } from '../../services/auth/provider/profiles';
import { paletteList, type PaletteId } from '../../theme/palettes';
import { appAlert } from '../../ui/appAlert';
import { SupportDialog } from '../../ui/SupportDialog';
import { useAppServices } from '../../ui/appServices/appServices';
import { runAppReset } from './appReset';
import { AvatarSection } from './AvatarSection';
import { CredentialResetSection } from './CredentialResetSection';
import { SpecialRoomCreateEntry } from './SpecialRoomCreateDialog';
import { SettingsLockCard } from './SettingsLockCard';
import { NotificationsRow } from './NotificationsRow';
import { UiScaleRow } from './UiScaleRow';
import { SchoolDataEntries } from './school/SchoolDataDialogs';
import { WhiteboardSection } from './school/WhiteboardSection';
import { RoomSettingsSection } from './RoomSettingsSection';
import { SettingsQrSection } from './SettingsQrSection';
import { TeacherNetworkSection } from './TeacherNetworkSection';
import { releaseNotesFor, type ReleaseNotes } from './releaseNotes';
import { pageSettingsDeps, type SettingsDeps } from './settingsDeps';
import { buildDateText, formatBytes, withAppFolder } from './settingsFormat';
import { isSettingsLocked, lockApplies, type LockSchool } from './settingsLock';

type Tab = 'general' | 'account' | 'about';

export interface GeneralSettingsParams {
  showGeneral?: boolean;
  showAccount?: boolean;
  showAbout?: boolean;
  fromMonitoring?: boolean;
}

/** The tabs the route leaves visible, in their order. */
export function visibleTabs(params: GeneralSettingsParams | undefined): Tab[] {
  const tabs: Tab[] = [];
  if (params?.showGeneral !== false) tabs.push('general');
  if (params?.showAccount !== false) tabs.push('account');
  if (params?.showAbout !== false) tabs.push('about');
  return tabs;
}

const TAB_KEYS: Record<Tab, string> = {
  general: 'settings.menu.general',
  account: 'settings.menu.account',
  about: 'settings.menu.about',
};

export const AUTO_HIDE_TIMEOUTS = Array.from({ length: 12 }, (_, i) => (i + 1) * 5);
export const AUTO_REMOVE_TIMEOUTS_MS = [0, 60_000, 300_000, 600_000, 1_800_000];

interface Prefs {
  autoHide: boolean;
  autoHideTimeout: number;
  brandingBadge: boolean;
  autoRemoveMs: number;
  browserNewWindow: boolean;
}

export const DEFAULT_PREFS: Prefs = {
  autoHide: false,
  autoHideTimeout: 10,
  brandingBadge: false,
  autoRemoveMs: 0,
  browserNewWindow: true,
};

const PREF_KEYS = {
  autoHide: { key: 'auto_hide_bars_enabled', event: 'auto-hide-bars-changed' },
  autoHideTimeout: { key: 'auto_hide_bars_timeout', event: 'auto-hide-bars-timeout-changed' },
  brandingBadge: { key: 'branding_badge_visible', event: 'branding-badge-changed' },
  autoRemoveMs: { key: 'monitoring_auto_remove_timeout', event: 'monitoring-auto-remove-timeout-changed' },
  browserNewWindow: { key: 'browser_open_new_window', event: null },
} as const;

function valid(name: keyof Prefs, value: unknown): boolean {
  switch (name) {
    case 'autoHideTimeout':
      return typeof value === 'number' && AUTO_HIDE_TIMEOUTS.includes(value);
    case 'autoRemoveMs':
      return typeof value === 'number' && AUTO_REMOVE_TIMEOUTS_MS.includes(value);
    default:
      return typeof value === 'boolean';
  }
}

/** Each preference from storage; one that fails to load or holds nonsense keeps its default. */
export async function loadPrefs(deps: Pick<SettingsDeps, 'prefs' | 'log'>): Promise<Prefs> {
  const loaded: Prefs = { ...DEFAULT_PREFS };
  await Promise.all(
    (Object.keys(PREF_KEYS) as (keyof Prefs)[]).map(async (name) => {
      try {
        const value = await deps.prefs.get(PREF_KEYS[name].key);
        if (value === null || value === undefined) return;
        if (!valid(name, value)) throw new Error(`unexpected value ${JSON.stringify(value)}`);
        (loaded as unknown as Record<string, unknown>)[name] = value;
      } catch (error) {
        deps.log.warn(`[Settings] Failed to load ${PREF_KEYS[name].key}:`, error);
      }
    }),
  );
  return loaded;
}

function schoolOf(profile: Record<string, unknown>): LockSchool {
  const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
  return {
    schoolName: text(profile.SchoolName ?? profile.schoolName),
    officeCode: text(profile.neisOfficeCode),
    schoolCode: text(profile.schoolCode ?? profile.neisSchoolCode),
  };
}

function Row({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  const theme = useHalvTheme();
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 16,
        padding: '12px 0',
        borderBottom: `1px solid ${theme.colors.border}`,
      }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <div style={{ fontWeight: 600 }}>{title}</div>
        {description && <div style={{ color: theme.colors.textSecondary, fontSize: 13 }}>{description}</div>}
      </div>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>{children}</div>
    </div>
  );
}

function Toggle({ testId, on, onChange }: { testId: string; on: boolean; onChange(next: boolean): void }) {
  return <input type="checkbox" role="switch" data-testid={testId} checked={on} onChange={() => onChange(!on)} />;
}

export function GeneralSettings({
  params,
  canGoBack,
  goBack,
  deps: given,
}: {
  params?: unknown;
  canGoBack: boolean;
  goBack(): void;
  deps?: SettingsDeps;
}) {
  const deps = useMemo(() => given ?? pageSettingsDeps(), [given]);
  const routeParams = (params ?? {}) as GeneralSettingsParams;
  const tabs = visibleTabs(routeParams);
  const [tab, setTab] = useState<Tab | undefined>(tabs[0]);
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { authMode, profile } = useAuth();
  const teacher = authMode === AuthMode.Teacher;
  const school = schoolOf(profile);
  const lockable = lockApplies(
    !teacher && (authMode === AuthMode.Student || isSpecialRoomAccount(profile)),
    school.schoolName,
  );
  const [locked, setLocked] = useState<boolean | null>(lockable ? null : false);

  useEffect(() => {
    if (!lockable) return;
    let live = true;
    void isSettingsLocked(deps.lock, school).then((answer) => live && setLocked(answer));
    return () => {
      live = false;
    };
    // The school's three texts decide the check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lockable, deps, school.schoolName, school.officeCode, school.schoolCode]);

  const transparent = routeParams.fromMonitoring === true;
  return (
    <div
      data-testid="screen-GeneralSettings"
      data-route="GeneralSettings"
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        minHeight: 0,
        background: transparent ? theme.colors.overlay : theme.colors.background,
        color: theme.colors.text,
        transition: 'background-color 500ms ease, color 500ms ease',
      }}
    >
      <div
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          minHeight: 0,
          margin: transparent ? '32px auto' : 0,
          width: transparent ? 'min(880px, 92%)' : '100%',
          background: theme.colors.background,
          borderRadius: transparent ? 16 : 0,
          transition: 'background-color 500ms ease',
        }}
      >
        <header style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '16px 24px' }}>
          {canGoBack && (
            <button type="button" data-testid="settings-back" aria-label={t('common.back')} onClick={goBack}>
              ←
            </button>
          )}
          <h1 style={{ margin: 0, fontSize: 22 }}>{t('settings.title')}</h1>
        </header>
        {locked === null ? (
          <div data-testid="settings-lock-checking" style={{ padding: 24 }}>
            {t('common.loading')}
          </div>
        ) : locked ? (
          <SettingsLockCard deps={deps.lock} school={school} onUnlocked={() => setLocked(false)} />
        ) : (
          <>
            <nav role="tablist" style={{ display: 'flex', gap: 8, padding: '0 24px' }}>
              {tabs.map((name) => (
                <button
                  key={name}
                  type="button"
                  role="tab"
                  data-testid={`settings-tab-${name}`}
                  aria-selected={tab === name}
                  onClick={() => setTab(name)}
                  style={{ fontWeight: tab === name ? 700 : 400 }}
                >
                  {t(TAB_KEYS[name])}
                </button>
              ))}
            </nav>
            <div style={{ flex: 1, overflow: 'auto', padding: '8px 24px 24px' }}>
              {tab === 'general' && <GeneralTab deps={deps} teacher={teacher} />}
              {tab === 'account' && <AccountTab deps={deps} teacher={teacher} school={school} />}
              {tab === 'about' && <AboutTab deps={deps} />}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function GeneralTab({ deps, teacher }: { deps: SettingsDeps; teacher: boolean }) {
  const { t, locale, setLocale } = useLocale();
  const { paletteId, setPaletteId } = usePalette();
  const { navigation, notifications } = useAppServices();
  const [prefs, setPrefs] = useState<Prefs>(DEFAULT_PREFS);
  const [languageOpen, setLanguageOpen] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [usage, setUsage] = useState<number | null>(null);
  const [resetting, setResetting] = useState(false);

  useEffect(() => {
    let live = true;
    void loadPrefs(deps).then((loaded) => live && setPrefs(loaded));
    void deps.reset
      .usageBytes()
      .then((bytes) => live && setUsage(bytes))
      .catch(() => undefined);
    void deps.downloads
      ?.current()
      .then((path) => live && setFolder(path))
      .catch((error: unknown) => deps.log.warn('[Settings] Failed to load download folder:', error));
    return () => {
      live = false;
    };
  }, [deps]);

  const change = async <K extends keyof Prefs>(name: K, value: Prefs[K]) => {
    const before = prefs[name];
    setPrefs((current) => ({ ...current, [name]: value }));
    const { key, event } = PREF_KEYS[name];
    const saved = await deps.prefs.set(key, value).catch(() => false);
    if (!saved) {
      setPrefs((current) => ({ ...current, [name]: before }));
      appAlert.alert(t('common.error'), t('common.failure'));
      return;
    }
    if (event) deps.emit(event, value);
  };

  const chooseLanguage = async (code: 'ko' | 'en') => {
    setLanguageOpen(false);
    setLocale(code);
    await deps.prefs.set('language', code).catch(() => false);
  };

  const changeFolder = async () => {
    if (!deps.downloads) return;
    const chosen = await deps.downloads.pickFolder('파일 다운로드 폴더 선택').catch(() => null);
    if (!chosen) return;
    const path = withAppFolder(chosen);
    try {
      await deps.downloads.set(path);
      setFolder(path);
    } catch (error) {
      appAlert.alert(t('common.error'), error instanceof Error ? error.message : String(error));
    }
  };

  const resetFolder = async () => {
    if (!deps.downloads) return;
    try {
      setFolder(await deps.downloads.reset());
      appAlert.alert(t('common.notice'), t('settings.general.downloadFolder.resetToDefault'));
    } catch (error) {
      appAlert.alert(t('common.error'), error instanceof Error ? error.message : String(error));
    }
  };

  const resetApp = () => {
    const offerExpel = deps.reset.hasStudentsToExpel();
    let expel = offerExpel;
    const run = async () => {
      setResetting(true);
      try {
        await runAppReset(deps.reset, expel);
      } catch (error) {
        deps.log.error('[Settings] App reset failed:', error);
        setResetting(false);
        navigation.reset({ index: 0, routes: [{ name: 'AuthStack' }] });
        appAlert.alert(t('common.error'), t('settings.general.clearCache.error'));
      }
    };
    appAlert.alert(
      t('settings.general.clearCache.confirmTitle'),
      t('settings.general.clearCache.confirmMessage'),
      [
        { text: t('common.cancel'), style: 'cancel' },
        { text: t('settings.general.clearCache.button'), style: 'destructive', onPress: () => void run() },
      ],
      offerExpel
        ? {
            checkbox: {
              value: true,
              label: t('monitoring.leaveWithExpelCheckbox'),
              hint: t('monitoring.leaveWithExpelHint'),
              onChange: (value) => {
                expel = value;
              },
            },
          }
        : {},
    );
  };

  return (
    <div data-testid="settings-general">
      {teacher && <RoomSettingsSection inShell={deps.downloads !== null} />}
      {teacher && <TeacherNetworkSection network={deps.network} />}
      <Row title={t('settings.general.language')}>
        <button type="button" data-testid="settings-language" onClick={() => setLanguageOpen(true)}>
          {locale === 'en' ? 'English' : '한국어'}
        </button>
      </Row>
      {languageOpen && (
        <div role="dialog" data-testid="settings-language-dialog" style={{ display: 'flex', gap: 8, padding: 8 }}>
          <button type="button" data-testid="settings-language-ko" onClick={() => void chooseLanguage('ko')}>
            한국어
          </button>
          <button type="button" data-testid="settings-language-en" onClick={() => void chooseLanguage('en')}>
            English
          </button>
        </div>
      )}
      <Row title={t('settings.general.theme')}>
        <select
          data-testid="settings-palette"
          value={paletteId}
          onChange={(event) => setPaletteId(event.target.value as PaletteId)}
        >
          {paletteList.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {t(entry.nameKey)}
            </option>
          ))}
        </select>
      </Row>
      <UiScaleRow
        row={(control) => (
          <Row title={t('settings.general.uiScale.title')} description={t('settings.general.uiScale.description')}>
            {control}
          </Row>
        )}
      />
      <NotificationsRow
        service={notifications}
        row={(control) => <Row title={t('settings.general.notifications')}>{control}</Row>}
      />
      <Row
        title={t('settings.general.autoHideBars.title')}
        description={t('settings.general.autoHideBars.description')}
      >
        <Toggle testId="settings-auto-hide" on={prefs.autoHide} onChange={(on) => void change('autoHide', on)} />
      </Row>
      {prefs.autoHide && (
        <Row title={t('settings.general.autoHideBars.timeout')}>
          <select
            data-testid="settings-auto-hide-timeout"
            value={prefs.autoHideTimeout}
            onChange={(event) => void change('autoHideTimeout', Number(event.target.value))}
          >
            {AUTO_HIDE_TIMEOUTS.map((seconds) => (
              <option key={seconds} value={seconds}>
                {seconds}
                {t('settings.general.autoHideBars.seconds')}
              </option>
            ))}
          </select>
        </Row>
      )}
      <Row
        title={t('settings.general.brandingBadge.title')}
        description={t('settings.general.brandingBadge.description')}
      >
        <Toggle
          testId="settings-branding-badge"
          on={prefs.brandingBadge}
          onChange={(on) => void change('brandingBadge', on)}
        />
      </Row>
      {teacher && (
        <Row
          title={t('settings.monitoring.autoRemoveTitle')}
          description={t('settings.monitoring.autoRemoveDescription')}
        >
          <select
            data-testid="settings-auto-remove"
            value={prefs.autoRemoveMs}
            onChange={(event) => void change('autoRemoveMs', Number(event.target.value))}
          >
            {AUTO_REMOVE_TIMEOUTS_MS.map((ms) => (
              <option key={ms} value={ms}>
                {ms === 0 ? t('settings.monitoring.off') : `${ms / 60_000}${t('settings.monitoring.minute')}`}
              </option>
            ))}
          </select>
        </Row>
      )}
      {teacher && deps.downloads && (
        <Row
          title={t('settings.general.browserOpenNewWindow.title')}
          description={t('settings.general.browserOpenNewWindow.description')}
        >
          <Toggle
            testId="settings-browser-new-window"
            on={prefs.browserNewWindow}
            onChange={(on) => void change('browserNewWindow', on)}
          />
        </Row>
      )}
      {deps.downloads && (
        <Row
          title={t('settings.general.downloadFolder')}
          description={folder ?? t('settings.general.downloadFolder.loading')}
        >
          <span data-testid="settings-download-folder" hidden>
            {folder ?? ''}
          </span>
          <button type="button" data-testid="settings-download-change" onClick={() => void changeFolder()}>
            {t('settings.general.downloadFolder.change')}
          </button>
          <button type="button" data-testid="settings-download-reset" onClick={() => void resetFolder()}>
            {t('settings.general.downloadFolder.reset')}
          </button>
        </Row>
      )}
      <CredentialResetSection
        deps={deps.credentials}
        teacher={teacher}
        row={(button) => (
          <Row
            title={t('settings.general.smartLogin.resetCredentials')}
            description={t('settings.general.smartLogin.resetCredentials.description')}
          >
            {button}
          </Row>
        )}
      />
      <Row
        title={t('settings.general.clearCache')}
        description={`${t('settings.general.clearCache.description')} · ${t('settings.general.clearCache.currentUsage')}: ${usage === null ? '…' : formatBytes(usage)}`}
      >
        <button type="button" data-testid="settings-app-reset" disabled={resetting} onClick={resetApp}>
          {resetting ? t('settings.general.clearCache.clearing') : t('settings.general.clearCache.button')}
        </button>
      </Row>
    </div>
  );
}

const ACCOUNT_ROUTES: Record<string, string | undefined> = {
  'settings.account.favoriteApps': 'FavoriteAppsManagement',
  'settings.account.favoriteUrls': 'FavoriteUrlsManagement',
  'settings.account.classContentManager': 'CollectionManager',
};

function AccountTab({ deps, teacher, school }: { deps: SettingsDeps; teacher: boolean; school: LockSchool }) {
  const { t } = useLocale();
  const { navigation } = useAppServices();
  const { profile } = useAuth();
  if (!teacher) {
    return <div data-testid="settings-account">{t('settings.account.loginRequired')}</div>;
  }
  const links = [
    'settings.account.favoriteApps',
    'settings.account.favoriteUrls',
    'settings.account.classContentManager',
  ];
  return (
    <div data-testid="settings-account" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <AvatarSection deps={deps.avatar} />
      <Row title={t('settings.account.username')}>{String(profile.UserName ?? '')}</Row>
      <Row title={t('settings.account.school')}>{school.schoolName}</Row>
      <Row title={t('settings.account.type')}>{t('common.teacher')}</Row>
      {/* Entries without a route lead to screens that are not part of the application yet. */}
      {links.map((key) => (
        <Row key={key} title={t(key)}>
          <button
            type="button"
            data-testid={`settings-entry-${key.split('.').pop()}`}
            disabled={!ACCOUNT_ROUTES[key]}
            onClick={() => ACCOUNT_ROUTES[key] && void navigation.navigate(ACCOUNT_ROUTES[key])}
          >
            ›
          </button>
        </Row>
      ))}
      <SchoolDataEntries deps={deps.schoolData} row={(title, control) => <Row title={title}>{control}</Row>} />
      <SpecialRoomCreateEntry />
      <WhiteboardSection deps={deps.whiteboards} />
      <SettingsQrSection deps={deps.qr} school={school} />
    </div>
  );
}

export function AboutTab({ deps }: { deps: SettingsDeps }) {
  const { t, locale } = useLocale();
  const { navigation } = useAppServices();
  const [version, setVersion] = useState('0.0.1');
  const [notesFile, setNotesFile] = useState<unknown>(null);
  const [supportOpen, setSupportOpen] = useState(false);
  useEffect(() => {
    let live = true;
    void (async () => {
      const value = (await deps.appVersion().catch(() => '')) || '0.0.1';
      if (!live) return;
      setVersion(value);
      const file = await deps.releaseNotes(value).catch((error: unknown) => {
        deps.log.warn('[Settings] Failed to load release notes:', error);
        return null;
      });
      if (live) setNotesFile(file);
    })();
    return () => {
      live = false;
    };
  }, [deps]);
  const notes = releaseNotesFor(notesFile, locale);
  const built = buildDateText(deps.buildDate);
  return (
    <div data-testid="settings-about">
      <Row title={t('settings.about.version')}>
        <span data-testid="settings-version">{version}</span>
      </Row>
      {built && (
        <Row title={t('settings.about.build')}>
          <span data-testid="settings-build-date">{built}</span>
        </Row>
      )}
      {notes && <ReleaseNotesView notes={notes} />}
      <Row title={t('settings.about.licenses')}>
        <button type="button" data-testid="settings-licenses" onClick={() => void navigation.navigate('License')}>
          ›
        </button>
      </Row>
      <Row title={t('settings.about.contact')}>
        <button type="button" data-testid="settings-support" onClick={() => setSupportOpen(true)}>
          ›
        </button>
      </Row>
      <SupportDialog visible={supportOpen} onClose={() => setSupportOpen(false)} />
    </div>
  );
}

function ReleaseNotesView({ notes }: { notes: ReleaseNotes }) {
  const theme = useHalvTheme();
  return (
    <section
      data-testid="settings-release-notes"
      style={{ padding: '12px 0', borderBottom: `1px solid ${theme.colors.border}` }}
    >
      {notes.summary && <div style={{ fontWeight: 600 }}>{notes.summary}</div>}
      {notes.sections.map((section, index) => (
        <div key={index}>
          {section.title && <div style={{ marginTop: 8 }}>{section.title}</div>}
          <ul style={{ margin: '4px 0', paddingLeft: 20 }}>
            {section.items.map((item, itemIndex) => (
              <li key={itemIndex}>{item}</li>
            ))}
          </ul>
        </div>
      ))}
      {notes.notice && <div style={{ color: theme.colors.textSecondary, fontSize: 13 }}>{notes.notice}</div>}
    </section>
  );
}

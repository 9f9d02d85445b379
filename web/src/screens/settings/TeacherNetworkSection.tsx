// The teacher's broadcast profile (used from the next share on) and receive levels for the grid and the live view,
// each stored through the settings service; a refused save keeps the old choice and says so.
import { useEffect, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appAlert } from '../../ui/appAlert';
import type { SettingsDeps } from './settingsDeps';

const PROFILES = ['auto', 'performance', 'balanced', 'quality'] as const;
const LEVELS = ['auto', 'low', 'normal', 'high'] as const;
type Levels = { surveillance: string; realtime: string };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function TeacherNetworkSection({ network }: { network: SettingsDeps['network'] }) {
  const { t } = useLocale();
  const [profile, setProfile] = useState('auto');
  const [levels, setLevels] = useState<Levels>({ surveillance: 'auto', realtime: 'auto' });

  useEffect(() => {
    let live = true;
    void network.profile().then((value) => live && setProfile(value));
    void network.levels().then((value) => live && setLevels(value));
    return () => {
      live = false;
    };
  }, [network]);

  const chooseProfile = async (next: string) => {
    if (next === profile) return;
    try {
      await network.setProfile(next);
      setProfile(next);
      appAlert.alert(
        t('settings.teacherBroadcastNetworkProfile.saveSuccessTitle'),
        t('settings.teacherBroadcastNetworkProfile.saveSuccessMessage'),
      );
    } catch (error) {
      appAlert.alert(t('settings.teacherBroadcastNetworkProfile.saveError'), messageOf(error));
    }
  };

  const chooseLevel = async (which: keyof Levels, next: string) => {
    try {
      await network.setLevel(which, next);
      setLevels((current) => ({ ...current, [which]: next }));
    } catch (error) {
      appAlert.alert(t('settings.teacherReceiveQuality.saveError'), messageOf(error));
    }
  };

  const select = (
    testId: string,
    value: string,
    options: readonly string[],
    prefix: string,
    on: (v: string) => void,
  ) => (
    <select data-testid={testId} value={value} onChange={(event) => void on(event.target.value)}>
      {options.map((option) => (
        <option key={option} value={option}>
          {t(`${prefix}.options.${option}`)}
        </option>
      ))}
    </select>
  );

  return (
    <section data-testid="settings-teacher-network" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <label style={{ display: 'flex', justifyContent: 'space-between', gap: 16 }}>
        <span>
          <div style={{ fontWeight: 600 }}>{t('settings.teacherBroadcastNetworkProfile.title')}</div>
          <div style={{ fontSize: 13 }}>{t('settings.teacherBroadcastNetworkProfile.description')}</div>
        </span>
        {select('settings-broadcast-profile', profile, PROFILES, 'settings.teacherBroadcastNetworkProfile', (v) =>
          chooseProfile(v),
        )}
      </label>
      {(['surveillance', 'realtime'] as const).map((which) => (
        <label key={which} style={{ display: 'flex', justifyContent: 'space-between', gap: 16 }}>
          <span>
            <div style={{ fontWeight: 600 }}>{t(`settings.teacherReceiveQuality.${which}.title`)}</div>
            <div style={{ fontSize: 13 }}>{t(`settings.teacherReceiveQuality.${which}.description`)}</div>
          </span>
          {select(`settings-receive-${which}`, levels[which], LEVELS, 'settings.teacherReceiveQuality', (v) =>
            chooseLevel(which, v),
          )}
        </label>
      ))}
    </section>
  );
}

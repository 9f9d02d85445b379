// The teacher's broadcast profile (used from the next share on) and receive levels for the grid and the live view,
// each stored through the settings service; a refused save keeps the old choice and says so.
import { useEffect, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appAlert } from '../../ui/appAlert';
import {
  DEFAULT_TEACHER_BROADCAST_NETWORK_PROFILE,
  DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL,
  type ReceiveLevel,
  type TeacherBroadcastNetworkProfile,
  type TeacherReceivePreferences,
} from '../../services/settings';
import type { SettingsDeps } from './settingsDeps';

const PROFILES: readonly TeacherBroadcastNetworkProfile[] = ['auto', 'performance', 'balanced', 'quality'];
const LEVELS: readonly ReceiveLevel[] = ['auto', 'low', 'normal', 'high'];
type Levels = TeacherReceivePreferences;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function TeacherNetworkSection({ network }: { network: SettingsDeps['network'] }) {
  const { t } = useLocale();
  const [profile, setProfile] = useState(DEFAULT_TEACHER_BROADCAST_NETWORK_PROFILE);
  const [levels, setLevels] = useState<Levels>({
    surveillance: DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL,
    realtime: DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL,
  });

  useEffect(() => {
    let live = true;
    void network.profile().then((value) => live && setProfile(value));
    void network.levels().then((value) => live && setLevels(value));
    return () => {
      live = false;
    };
  }, [network]);

  const chooseProfile = async (next: TeacherBroadcastNetworkProfile) => {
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

  const chooseLevel = async (which: keyof Levels, next: ReceiveLevel) => {
    try {
      await network.setLevel(which, next);
      setLevels((current) => ({ ...current, [which]: next }));
    } catch (error) {
      appAlert.alert(t('settings.teacherReceiveQuality.saveError'), messageOf(error));
    }
  };

  const select = <V extends string>(
    testId: string,
    value: V,
    options: readonly V[],
    prefix: string,
    on: (v: V) => void,
  ) => (
    <select data-testid={testId} value={value} onChange={(event) => void on(event.target.value as V)}>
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

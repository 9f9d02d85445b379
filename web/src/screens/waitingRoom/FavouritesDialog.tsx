// The favourites dialog of the waiting room: class presets, special-room targets and class favourites to bind the
// room with. Favourites are chosen from one school; one apply or delete runs at a time.
import { useEffect, useMemo, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import type { ToastType } from '../../services/notifications/toastStore';
import {
  BINDING_TEXTS,
  favouritesBinding,
  presetBinding,
  singleFlight,
  specialRoomBinding,
  toggleFavourite,
  type Binding,
  type ClassBindingServices,
  type ClassFavourite,
  type ClassPreset,
  type SpecialRoomTarget,
  type TargetStudent,
} from './classBinding';
import { Modal } from './Modal';

export interface FavouritesDialogProps {
  favourites: ClassFavourite[];
  presets: ClassPreset[];
  roomSchoolCode: string | null;
  services: ClassBindingServices;
  bind(schoolCode: string, classes: string[], students?: TargetStudent[], groups?: string[]): Promise<void>;
  onFavouritesChanged(list: ClassFavourite[]): void;
  onPresetsChanged(): void;
  toast(type: ToastType, message: string): void;
  log: Pick<Console, 'warn'>;
  onClose(): void;
}

function Spinner() {
  const { t } = useLocale();
  return (
    <span role="progressbar" aria-label={t('common.loading')} data-testid="special-room-spinner">
      …
    </span>
  );
}

export function FavouritesDialog(props: FavouritesDialogProps) {
  const { t } = useLocale();
  const [selected, setSelected] = useState<ClassFavourite[]>([]);
  const [targets, setTargets] = useState<SpecialRoomTarget[]>([]);
  const [targetsLoading, setTargetsLoading] = useState(true);
  const [applying, setApplying] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const flight = useMemo(() => singleFlight(), []);

  useEffect(() => {
    void props.services
      .loadSpecialRoomTargets()
      .then(setTargets)
      .catch((error: unknown) => props.log.warn('[WaitingRoom] Special-room targets failed to load:', error))
      .finally(() => setTargetsLoading(false));
    // Loads the targets once, when the dialog mounts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const once = async (job: () => Promise<void>, failure: string) => {
    setBusy(true);
    await flight.run(async () => {
      try {
        await job();
      } catch (error) {
        props.log.warn('[WaitingRoom] Favourites action failed:', error);
        props.toast(
          'error',
          error instanceof Error && error.message === BINDING_TEXTS.presetSchoolMissing ? error.message : failure,
        );
      }
    });
    setBusy(false);
  };
  const apply = (binding: Binding | null) => async () => {
    if (!binding) return;
    await props.bind(binding.schoolCode, binding.targetClasses, binding.targetStudents, binding.targetGroupNames);
    props.onClose();
  };

  return (
    <Modal
      title={t('screen.class.waiting.bindClass.selectionTitle')}
      testId="favourites-dialog"
      onClose={props.onClose}
      closeText={t('common.close')}
    >
      {props.presets.map((preset) => (
        <div key={`preset-${preset.id}`} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <span style={{ flex: 1 }}>{preset.name}</span>
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              void once(
                async () => apply(presetBinding(preset, props.roomSchoolCode))(),
                BINDING_TEXTS.presetApplyFailed,
              )
            }
          >
            {t('bindClass.confirm.selected')}
          </button>
          {preset.own && (
            <button
              type="button"
              disabled={busy}
              onClick={() =>
                void once(async () => {
                  await props.services.deletePreset(preset.id);
                  props.onPresetsChanged();
                }, BINDING_TEXTS.presetDeleteFailed)
              }
            >
              삭제
            </button>
          )}
        </div>
      ))}
      <section data-testid="special-room-targets" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        <strong>{t('bindClass.specialRoom.title')}</strong>
        {targetsLoading && <Spinner />}
        {!targetsLoading && targets.length === 0 && <span>{t('bindClass.specialRoom.empty')}</span>}
        {targets.map((target) => {
          const id = `special-room-${target.id}`;
          return (
            <button
              type="button"
              key={id}
              data-testid={id}
              disabled={busy}
              onClick={() =>
                void once(async () => {
                  setApplying(id);
                  try {
                    await apply(specialRoomBinding(target))();
                  } finally {
                    setApplying(null);
                  }
                }, t('screen.class.waiting.specialRoom.applyError'))
              }
              style={{ display: 'flex', gap: 8, alignItems: 'center', textAlign: 'left' }}
            >
              <span style={{ flex: 1 }}>
                {target.name}
                <small style={{ display: 'block', opacity: 0.7 }}>{t('screen.class.waiting.specialRoom.shared')}</small>
              </span>
              {applying === id && <Spinner />}
            </button>
          );
        })}
      </section>
      {props.favourites.map((favourite) => (
        <label key={`favourite-${favourite.id}`} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input
            type="checkbox"
            checked={selected.some((item) => item.id === favourite.id)}
            onChange={() => setSelected((current) => toggleFavourite(current, favourite))}
          />
          <span style={{ flex: 1 }}>
            {favourite.name} · {favourite.schoolName}
          </span>
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              void once(async () => {
                props.onFavouritesChanged(await props.services.deleteFavourite(favourite.id));
                setSelected((current) => current.filter((item) => item.id !== favourite.id));
              }, BINDING_TEXTS.favouriteDeleteFailed)
            }
          >
            삭제
          </button>
        </label>
      ))}
      {props.favourites.length > 0 && (
        <button
          type="button"
          disabled={busy || selected.length === 0}
          onClick={() => void once(apply(favouritesBinding(selected)), t('bindClass.errorBindFailed'))}
        >
          {t('bindClass.confirm.selected')}
        </button>
      )}
    </Modal>
  );
}

// The teacher's school-data dialogs on the account tab: the student roster, the placement restrictions and the
// school dashboard. Each opens only behind the main window's capture protection (one at a time), which ends when
// it closes, when the window loses focus or when the tab goes away.
// The dialogs themselves live in their own modules; this one owns only the entries and the protection gate.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { appAlert } from '../../../ui/appAlert';
import { DashboardDialog } from './DashboardDialog';
import { RestrictionsDialog } from './RestrictionsDialog';
import { RosterDialog } from './RosterDialog';
import { createSensitiveDialogGate, PROTECTION_REFUSED, type SensitiveDialog } from './schoolData';
import type { SchoolDataDeps } from './schoolDataDeps';

const DIALOG_TITLES: Record<SensitiveDialog, string> = {
  roster: 'studentRoster.title',
  restrictions: 'conflict.title',
  dashboard: 'dashboard.title',
};

export function SchoolDataEntries({
  deps,
  row,
}: {
  deps: SchoolDataDeps;
  row(title: string, control: ReactNode): ReactNode;
}) {
  const { t } = useLocale();
  const gate = useMemo(() => createSensitiveDialogGate(deps.protection), [deps]);
  const [open, setOpen] = useState<SensitiveDialog | null>(null);

  // Protection never outlives the tab, nor a window that lost focus.
  useEffect(() => {
    const onBlur = () => {
      setOpen(null);
      void gate.release();
    };
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('blur', onBlur);
      void gate.release();
    };
  }, [gate]);

  // A protection that ends under an open dialog closes it with the refusal's text.
  useEffect(
    () =>
      deps.protection.watch?.((protectedNow) => {
        if (protectedNow || !gate.lost()) return;
        setOpen(null);
        appAlert.alert(t('common.error'), PROTECTION_REFUSED);
      }),
    [deps, gate, t],
  );

  const show = async (dialog: SensitiveDialog) => {
    if (!(await gate.open(dialog))) {
      appAlert.alert(t('common.error'), PROTECTION_REFUSED);
      return;
    }
    setOpen(dialog);
  };
  const close = () => {
    if (open) void gate.close(open);
    setOpen(null);
  };

  return (
    <>
      {(Object.keys(DIALOG_TITLES) as SensitiveDialog[]).map((dialog) => (
        <div key={dialog}>
          {row(
            t(DIALOG_TITLES[dialog]),
            <button type="button" data-testid={`settings-open-${dialog}`} onClick={() => void show(dialog)}>
              ›
            </button>,
          )}
        </div>
      ))}
      {open === 'roster' && <RosterDialog deps={deps} onClose={close} />}
      {open === 'restrictions' && <RestrictionsDialog deps={deps} onClose={close} />}
      {open === 'dashboard' && <DashboardDialog deps={deps} onClose={close} />}
    </>
  );
}

// The date picker of the student's sign-in expiry: year, month and day wheels, a preview, no expiry, cancel, confirm.
import { useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import {
  daysInMonth,
  dayOf,
  expiryMoment,
  formatExpiryDate,
  pickDay,
  yearChoices,
  type PickedDay,
} from './loginExpiry';
import { fieldStyle, plainButton, PrimaryButton } from './sceneParts';
import { DialogFrame } from '../../ui/DialogFrame';

interface Props {
  now: Date;
  value: Date | null;
  onConfirm(value: Date | null): void;
  onCancel(): void;
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => from + index);

export function ExpiryPicker({ now, value, onConfirm, onCancel }: Props) {
  const { t } = useLocale();
  const [picked, setPicked] = useState<PickedDay>(() => dayOf(value ?? now));
  const wheel = (name: string, current: number, options: number[], change: (value: number) => void) => (
    <select
      aria-label={name}
      data-testid={`expiry-${name}`}
      value={current}
      onChange={(event) => change(Number(event.target.value))}
      style={fieldStyle}
    >
      {options.map((option) => (
        <option key={option} value={option}>
          {option}
        </option>
      ))}
    </select>
  );
  return (
    <DialogFrame label={t('student.loginExpiry.title')} testId="expiry-picker">
      <h3 style={{ margin: 0 }}>{t('student.loginExpiry.title')}</h3>
      <div style={{ display: 'flex', gap: 8 }}>
        {wheel('year', picked.year, yearChoices(now), (year) => setPicked(pickDay(picked, { year })))}
        {wheel('month', picked.month, range(1, 12), (month) => setPicked(pickDay(picked, { month })))}
        {wheel('day', picked.day, range(1, daysInMonth(picked.year, picked.month)), (day) =>
          setPicked(pickDay(picked, { day })),
        )}
      </div>
      <div data-testid="expiry-preview">
        {t('common.loginValidUntil', { date: formatExpiryDate(expiryMoment(picked)) })}
      </div>
      <button
        type="button"
        data-testid="expiry-none"
        style={{ ...plainButton, fontSize: 14, textDecoration: 'underline' }}
        onClick={() => onConfirm(null)}
      >
        {t('student.loginExpiry.noExpiry')}
      </button>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" style={{ ...plainButton, fontSize: 15 }} onClick={onCancel}>
          {t('common.cancel')}
        </button>
        <PrimaryButton
          testId="expiry-confirm"
          label={t('common.confirm')}
          onClick={() => onConfirm(expiryMoment(picked))}
        />
      </div>
    </DialogFrame>
  );
}

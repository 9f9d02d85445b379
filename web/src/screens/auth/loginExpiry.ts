// The student's sign-in expiry: the picker's wheels and the moment a chosen day stands for.
const EXPIRY_YEARS_AHEAD = 5;

export interface PickedDay {
  year: number;
  month: number; // 1-12
  day: number;
}

export const daysInMonth = (year: number, month: number) => new Date(year, month, 0).getDate();

// Moving to another month or year keeps the day where it exists, else the month's last day.
export function pickDay(current: PickedDay, change: Partial<Omit<PickedDay, 'day'>> & { day?: number }): PickedDay {
  const year = change.year ?? current.year;
  const month = change.month ?? current.month;
  const day = Math.min(change.day ?? current.day, daysInMonth(year, month));
  return { year, month, day };
}

export const yearChoices = (now: Date) =>
  Array.from({ length: EXPIRY_YEARS_AHEAD + 1 }, (_, index) => now.getFullYear() + index);

// The chosen day lasts until its last millisecond, local time.
export const expiryMoment = ({ year, month, day }: PickedDay) => new Date(year, month - 1, day, 23, 59, 59, 999);

export const dayOf = (moment: Date): PickedDay => ({
  year: moment.getFullYear(),
  month: moment.getMonth() + 1,
  day: moment.getDate(),
});

export const formatExpiryDate = (moment: Date) =>
  `${moment.getFullYear()}년 ${moment.getMonth() + 1}월 ${moment.getDate()}일`;

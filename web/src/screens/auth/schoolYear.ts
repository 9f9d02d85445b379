// The school year: the calendar year, except in January and February, which still belong to the previous year.
export function currentSchoolYear(now: Date = new Date()): number {
  const year = now.getFullYear();
  return now.getMonth() < 2 ? year - 1 : year;
}

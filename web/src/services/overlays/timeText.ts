// The duration of a finished countdown in words, as the completion notification says it.
export function durationText(totalSeconds: number): string {
  const total = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}시간 ${minutes}분 ${seconds}초`;
  if (minutes > 0) return `${minutes}분 ${seconds}초`;
  return `${seconds}초`;
}

export const completionMessage = (totalSeconds: number) => `${durationText(totalSeconds)} 타이머가 완료되었습니다.`;

// Durations of 1,000 and more are milliseconds, smaller ones seconds; the result is whole seconds.
export const durationSeconds = (value: number) => (value >= 1000 ? Math.floor(value / 1000) : value);

// Seconds as two-digit minutes and seconds: 60 -> "01:00".
export function twoDigitTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

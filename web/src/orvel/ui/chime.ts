// The completion chime, generated (no sound file): three rising tones, then a higher one. The timer page plays it,
// and so does the main page when the countdown ends with the timer window closed.
type AudioContextClass = new () => AudioContext;

function tone(context: AudioContext, frequency: number, start: number, length: number, peak: number): void {
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(peak, start + 0.02);
  gain.gain.linearRampToValueAtTime(0, start + length);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start(start);
  oscillator.stop(start + length);
}

// Plays the chime where audio exists; a failure is only logged (prefixed by `failureText`): a silent end is no error.
export function playChimeWarning(failureText: string): void {
  const Context = (globalThis as { AudioContext?: AudioContextClass }).AudioContext;
  if (!Context) return;
  try {
    const context = new Context();
    const t0 = context.currentTime;
    [523.25, 659.25, 783.99].forEach((frequency, i) => tone(context, frequency, t0 + i * 0.23, 0.15, 0.3));
    tone(context, 1046.5, t0 + 2 * 0.23 + 0.15 + 0.1, 0.4, 0.4);
  } catch (error) {
    console.warn(failureText, error);
  }
}

export function playChime(): void {
  playChimeWarning('[Timer] Sound failed:');
}

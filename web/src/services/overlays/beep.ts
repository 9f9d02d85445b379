// The completion chime of the main page: the same generated sound as the timer page's.
import { playChimeWarning } from '../../orvel/ui/chime';

export function playCompletionBeep(): void {
  playChimeWarning('[OrvelTimer] Beep failed:');
}

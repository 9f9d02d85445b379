// The keyboard-hook helpers the application starts, found through /proc.
import { readdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';

/** The live keyboard-hook helpers whose parent is `pid`: their process ids and program names. */
export function keyboardHelpersOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (cmdline[1] !== '--halv-keyboard-hook-helper') continue;
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === pid && state !== 'Z') found.push({ pid: Number(entry), program: basename(cmdline[0]) });
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

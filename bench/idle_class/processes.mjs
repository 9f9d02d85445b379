// What one application instance costs, read from /proc: the processes of its tree (the application, its web-engine
// processes and anything else started below it or with its HOME, such as a student's background watcher), the CPU
// time of each of their threads, and the proportional memory (PSS) of them all.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const read = (path) => {
  try {
    return readFileSync(path, 'latin1');
  } catch {
    return null;
  }
};

// Fields after the command name (which may hold spaces) start at ") ": state (0), ppid (1), ..., utime (11),
// stime (12).
const statFields = (stat) => stat.slice(stat.lastIndexOf(')') + 2).split(' ');
const commOf = (stat) => stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));

// The pids of `root`, every process below it and every process whose HOME is `home`.
export function treePids(root, home) {
  const children = new Map();
  const withHome = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`);
    if (!stat) continue;
    const ppid = Number(statFields(stat)[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
    if (home && read(`/proc/${entry}/environ`)?.split('\0').includes(`HOME=${home}`)) withHome.push(Number(entry));
  }
  const found = new Set();
  const pending = [root, ...withHome];
  while (pending.length > 0) {
    const pid = pending.pop();
    if (found.has(pid)) continue;
    found.add(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return [...found];
}

// A short name of a process: its web-engine type ("renderer", "gpu-process", ...) or its command name.
function kindOf(pid) {
  // The web engine rewrites its processes' command lines into one text with spaces.
  const args = read(`/proc/${pid}/cmdline`)?.split(/[\0 ]/) ?? [];
  const type = args.find((arg) => arg.startsWith('--type='))?.slice('--type='.length);
  if (type) return type === 'utility' ? (args.find((a) => a.startsWith('--utility-sub-type='))?.split('.').pop() ?? type) : type;
  return commOf(read(`/proc/${pid}/stat`) ?? '(?)');
}

// CPU ticks of every thread of `pids`, keyed "pid/tid", with the thread's name as "process-kind:thread-name".
export function threadTicks(pids) {
  const threads = new Map();
  for (const pid of pids) {
    const kind = kindOf(pid);
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      if (!stat) continue;
      const fields = statFields(stat);
      threads.set(`${pid}/${tid}`, { name: `${kind}:${commOf(stat)}`, ticks: Number(fields[11]) + Number(fields[12]) });
    }
  }
  return threads;
}

/**
 * From two threadTicks() snapshots `spanMs` apart: the tree's CPU in % of one core, and its threads by CPU, highest
 * first ({ name, pct }). A thread that ended in between is left out of both; one that started counts from 0.
 */
export function cpuBetween(before, after, spanMs) {
  const pct = (ticks) => ((ticks / TICKS_PER_SECOND) * 1000 * 100) / spanMs;
  const threads = [];
  for (const [key, now] of after) {
    const spent = now.ticks - (before.get(key)?.ticks ?? 0);
    if (spent > 0) threads.push({ name: now.name, pct: pct(spent) });
  }
  threads.sort((a, b) => b.pct - a.pct);
  return { pct: threads.reduce((sum, t) => sum + t.pct, 0), threads };
}

// The proportional set size of `pids` together, in MB (10^6 bytes), from smaps_rollup.
export function pssMb(pids) {
  let kib = 0;
  for (const pid of pids) {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    const match = rollup && /^Pss:\s+(\d+) kB/m.exec(rollup);
    if (match) kib += Number(match[1]);
  }
  return (kib * 1024) / 1e6;
}

// Each process's PSS in MB with its kind, largest first: where an instance's memory lies.
export function pssByProcess(pids) {
  return pids
    .map((pid) => {
      const match = /^Pss:\s+(\d+) kB/m.exec(read(`/proc/${pid}/smaps_rollup`) ?? '');
      return { pid, kind: kindOf(pid), mb: match ? (Number(match[1]) * 1024) / 1e6 : 0 };
    })
    .sort((a, b) => b.mb - a.mb);
}

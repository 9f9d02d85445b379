// The class around the bench: the teacher as the real application (its own HOME, the classroom stand-in as its
// service), signed in as the stand-in's demo teacher; a room it creates and the students join, every page's
// screen-share manager bound to its room as the class-room screens bind it; the teacher's CPU read from /proc.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { START_UP_GONE } from '../../e2e/app/classRoomHooks.mjs';
import { enterRoom } from './enterRoom.mjs';
import { AppInstance, passFirstStart } from '../../e2e/app/driver.mjs';

export const TEACHER = 'teacher-1';

// The teacher's instance, past its first start, in a room of its own: { app, page, room, standin }. `env` is added
// to the instance's environment.
export async function startTeacher(exe, folder, env = {}) {
  const app = await AppInstance.start(exe, folder, { TOVANTA_LOG: 'info', ...env }, { standin: true });
  try {
    const page = await app.page();
    await page.waitFor('the start-up screens gone', START_UP_GONE, 90_000);
    await passFirstStart(page);
    const { DEMO_TEACHER_EMAIL, DEMO_TEACHER_PASSWORD } = await import('../../tools/classroom-standin/dist/index.js');
    const signIn = await fetch(`${app.standin.url}/api/v1/license/user/sign-in`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        email: DEMO_TEACHER_EMAIL, password: process.env.TOVANTA_STANDIN_TEACHER_PASSWORD || DEMO_TEACHER_PASSWORD }),
    });
    if (signIn.status !== 200) throw new Error(`the demo teacher's sign-in answered ${signIn.status}`);
    const { accessToken } = await signIn.json();
    const room = await page.evaluate(`(${enterRoom})(${JSON.stringify({ clientId: TEACHER, token: accessToken })})`);
    if (room.roomId === null || !room.roomCode) throw new Error(`no room: ${JSON.stringify(room)}`);
    return { app, page, room, standin: app.standin };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// CPU time (ns) so far of process `root` and every process below it: the application and its web-engine processes.
export function treeCpuNs(root) {
  const children = new Map();
  const ticks = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
    } catch {
      continue;
    }
    // Fields after the command name (which may hold spaces) start at ") ": state, ppid, ..., utime (14), stime (15).
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const pid = Number(entry);
    const ppid = Number(fields[1]);
    ticks.set(pid, Number(fields[11]) + Number(fields[12]));
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  let total = 0;
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    total += ticks.get(pid) ?? 0;
    pending.push(...(children.get(pid) ?? []));
  }
  return (total * 1e9) / TICKS_PER_SECOND;
}

// Demonstration: the stand-in as its own program (its CLI, a database file) and three room services on real
// sockets, a teacher and two students. The class runs, one student leaves, then the program is stopped and started
// again on the same port mid-class: the teacher recreates the room with its code and class state and the remaining
// student finds it again. The room services run on the fake clock; only the stand-in program runs in real time.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import type { Standin } from '../../../../tools/classroom-standin/src/index.ts';
import { eventually as eventuallyWithin, FakeTimers } from '../../testing/fakeTimers';
import { makeClients, studentProfile, teacherProfile, teacherToken } from '../../testing/standinClients';

const standinDir = fileURLToPath(new URL('../../../../tools/classroom-standin/', import.meta.url));
const cli = join(standinDir, 'dist', 'cli.js');
const PASSWORD = 'demo-password-1';
// A program of its own answers more slowly than one in this process when the machine is busy.
const eventually = (condition: () => boolean, what: string) => eventuallyWithin(condition, what, 10_000);

// The program is built by the project's build; a missing or older build is made here.
function ensureBuilt(): void {
  const newest = (dir: string): number =>
    Math.max(
      0,
      ...readdirSync(dir, { withFileTypes: true }).map((entry) =>
        entry.isDirectory() ? newest(join(dir, entry.name)) : statSync(join(dir, entry.name)).mtimeMs,
      ),
    );
  let built: number;
  try {
    built = statSync(cli).mtimeMs;
  } catch {
    built = 0;
  }
  if (built >= newest(join(standinDir, 'src'))) return;
  const result = spawnSync('npx', ['--no-install', 'tsc', '-p', '.'], { cwd: standinDir, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`stand-in build failed: ${result.stdout}${result.stderr}`);
}

interface Program {
  child: ChildProcess;
  url: string;
}

function startProgram(port: number, db: string): Promise<Program> {
  const child = spawn(process.execPath, [cli, '--port', String(port), '--db', db], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, TOVANTA_STANDIN_TEACHER_PASSWORD: PASSWORD },
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /^listening (\S+)$/m.exec(out);
      if (match) resolve({ child, url: match[1] });
    });
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
}

function stopProgram(program: Program): Promise<void> {
  if (program.child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    program.child.once('exit', () => resolve());
    program.child.kill('SIGTERM');
  });
}

let folder: string;
let program: Program;
const clock = new FakeTimers();
const cleanups: (() => void)[] = [];
// The harness reads only the address of the stand-in.
const standin = () => ({ url: program.url }) as Standin;
const { client, withClass } = makeClients(standin, () => clock, cleanups);

beforeAll(() => {
  ensureBuilt();
  folder = mkdtempSync(join(tmpdir(), 'room-demo-'));
}, 120_000);

afterAll(async () => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  if (program) await stopProgram(program);
  rmSync(folder, { recursive: true, force: true });
});

it('a class survives a restart of the stand-in program', async () => {
  const db = join(folder, 'standin.sqlite');
  program = await startProgram(0, db);
  const port = Number(new URL(program.url).port);

  // A teacher creates the room; two students join it.
  const teacher = client();
  const teacherClass = withClass(teacher);
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const code = created.roomCode!;
  const a = client({ random: () => 0.5 });
  const b = client({ random: () => 0.5 });
  withClass(a);
  withClass(b);
  await a.room.joinRoom('student-a', code, null, studentProfile('가'));
  await b.room.joinRoom('student-b', code, null, studentProfile('나'));
  await eventually(() => teacher.room.getRoomState().clientCount === 3, 'both students at the teacher');

  // The class starts: the teacher hears the reply, the students the room state.
  const started = vi.fn();
  teacherClass.onClassStarted(started);
  expect(teacherClass.startClass(created.roomId!, 'teacher-1')).toBe(true);
  await eventually(() => started.mock.calls.length === 1, 'the class start at the teacher');
  await eventually(() => a.room.getRoomState().classStarted && b.room.getRoomState().classStarted, 'at the students');

  // One student leaves: the others see the roster delta.
  await b.room.leaveRoom();
  await eventually(() => teacher.room.getRoomState().clientCount === 2, 'the leave at the teacher');
  expect(teacher.peers.notifyParticipantLeft).toHaveBeenCalledWith('student-b');
  await eventually(() => a.room.getRoomState().clientIds.length === 2, 'the leave at the other student');
  expect(a.room.getRoomState().clientIds.sort()).toEqual(['student-a', 'teacher-1']);

  // The stand-in program stops mid-class and starts again on the same port with the same database.
  await stopProgram(program);
  await eventually(() => !teacher.bridge.isConnected() && !a.bridge.isConnected(), 'both sockets dropped');
  program = await startProgram(port, db);
  clock.advance(1_000); // the bridges reconnect; the teacher's rejoin finds no room and recreates it
  await eventually(() => teacher.monitored.some((e) => e.eventCode === 'ROOM_RECOVERY_OK'), 'the room recreated');
  await eventually(() => teacher.room.getRoomState().classStarted, 'the class state back at the teacher');
  expect(teacher.room.getRoomState()).toMatchObject({ roomCode: code, isHost: true, startedBy: 'teacher-1' });

  // The remaining student rejoins: at once when the room is back before its rejoin, else after waiting for it
  // (6 s with random 0.5).
  expect(teacher.room.getRoomState().clientIds).toEqual(['teacher-1']); // the recreated room holds the teacher
  const backInRoom = () => teacher.room.getRoomState().clientIds.includes('student-a');
  for (let i = 0; i < 40 && !backInRoom(); i += 1) {
    clock.advance(500);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await eventually(backInRoom, 'the student back at the teacher');
  expect(a.room.getRoomState()).toMatchObject({ roomCode: code, classStarted: true, hostId: 'teacher-1' });
  const back =
    a.warnings.some((w) => w.includes('ROOM_GONE_REJOIN_OK')) ||
    a.monitored.some((e) => e.eventCode === 'SESSION_RECOVERY_OK');
  expect(back).toBe(true);
  expect(teacher.room.getRoomState().clientIds.sort()).toEqual(['student-a', 'teacher-1']);
  expect([teacher.events, a.events]).toEqual([[], []]);
}, 30_000);

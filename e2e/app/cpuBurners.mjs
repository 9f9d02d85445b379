// CPU burners for tests and benchmarks that need a busy machine: one child process per core, each spinning until
// it is stopped (or its parent is gone: each checks that its parent still lives, so none outlives a killed run).
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';

const SPIN = `
const parent = ${process.pid};
for (;;) {
  const until = Date.now() + 500;
  while (Date.now() < until) {}
  try { process.kill(parent, 0); } catch { process.exit(0); }
}`;

// Starts `count` burners (default one per core); resolves with a function that stops them and waits for them.
export async function startCpuBurners(count = availableParallelism()) {
  const children = [];
  for (let i = 0; i < count; i++) {
    children.push(spawn(process.execPath, ['-e', SPIN], { stdio: 'ignore' }));
  }
  await Promise.all(children.map((child) => new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  })));
  return async function stop() {
    await Promise.all(children.map((child) => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGKILL');
    })));
  };
}

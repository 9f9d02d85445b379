// A student on a network of its own, for the application tests that break one student's network while its class
// runs. The test process stays in its namespace with the teacher, the other students and the classroom stand-in; the
// student runs in a child namespace joined to it by a veth pair (10.77.<n>.2 inside, 10.77.<n>.1 outside, the default
// route through it), so taking the inner end down cuts everything the student sends and receives.
//
// Three pieces make such a student reachable as any other instance:
// - a holder process, the first process of the namespace (the namespace lives as long as it does), which also takes
//   the DevTools connections of the instance from a socket file and passes them to its loopback;
// - a launcher script used as the executable of every instance of the test: it starts the application directly, or,
//   when TOVANTA_E2E_NETNS_PID names a holder, inside that holder's namespace, with a forwarder on this namespace's
//   loopback port that the driver connects to (both run with the instance's HOME and end with it);
// - a forwarder in the test process on the outer veth address to the stand-in, the student's service address, so the
//   student's service socket goes through the veth too.
//
// Run as a script it is the holder ("hold <socket>") or the DevTools forwarder ("forward <host:port> <socket>").
import { execFile, spawn } from 'node:child_process';
import { chmodSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);

function splice(a, b) {
  a.pipe(b);
  b.pipe(a);
  for (const [one, other] of [[a, b], [b, a]]) {
    one.on('error', () => other.destroy());
    one.on('close', () => other.destroy());
  }
}

// Inside the namespace: each connection on the socket file names its loopback port on its first line.
function hold(socketPath) {
  rmSync(socketPath, { force: true });
  const server = createServer((client) => {
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf(10);
      if (end < 0) return;
      client.off('data', onData);
      client.pause();
      const port = Number(head.subarray(0, end).toString());
      const target = createConnection({ host: '127.0.0.1', port }, () => {
        if (end + 1 < head.length) target.write(head.subarray(end + 1));
        splice(client, target);
        client.resume();
      });
      target.on('error', () => client.destroy());
    };
    client.on('data', onData);
    client.on('error', () => undefined);
  });
  server.listen(socketPath, () => process.stdout.write('ready\n'));
}

// Outside: the driver's loopback port, passed to the holder's socket file.
function forward(address, socketPath) {
  const port = Number(address.split(':').pop());
  createServer((client) => {
    const target = createConnection(socketPath, () => {
      target.write(`${port}\n`);
      splice(client, target);
    });
    target.on('error', () => client.destroy());
  }).listen(port, '127.0.0.1');
}

const run = (file, args) =>
  new Promise((resolve, reject) => {
    execFile(file, args, (error, stdout, stderr) => (error ? reject(new Error(`${file} ${args.join(' ')}: ${stderr || error.message}`)) : resolve(stdout)));
  });

/** Writes the launcher script for `exe` into `folder` and answers its path. */
export function launcherFor(exe, folder) {
  const path = join(folder, 'tovanta-netns.sh');
  const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
  writeFileSync(
    path,
    [
      '#!/bin/sh',
      `[ -z "$TOVANTA_E2E_NETNS_PID" ] && exec ${quote(exe)} "$@"`,
      `${quote(process.execPath)} ${quote(self)} forward "$QTWEBENGINE_REMOTE_DEBUGGING" "$TOVANTA_E2E_NETNS_SOCKET" &`,
      `exec nsenter --net="/proc/$TOVANTA_E2E_NETNS_PID/ns/net" -- ${quote(exe)} "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(path, 0o755);
  return path;
}

/**
 * A namespace of its own for student `index` (1-based), its veth pair and the stand-in reached through it.
 * `standinUrl()` answers the stand-in's address once it runs (it starts with the first instance). Resolves with the
 * environment that puts an instance there, and the switches of its network.
 */
export async function studentNetwork({ index, folder, standinUrl }) {
  const socketPath = join(folder, `netns-${index}.sock`);
  const holder = spawn('unshare', ['-n', '--', process.execPath, self, 'hold', socketPath], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    createInterface({ input: holder.stdout }).once('line', resolve);
    holder.once('exit', (code) => reject(new Error(`the namespace holder exited with ${code}`)));
  });
  const inside = (file, args) => run('nsenter', [`--net=/proc/${holder.pid}/ns/net`, '--', file, ...args]);
  const outer = `ncut${index}o`;
  const inner = `ncut${index}i`;
  const gateway = `10.77.${index}.1`;
  const address = `10.77.${index}.2`;
  await run('ip', ['link', 'add', outer, 'type', 'veth', 'peer', 'name', inner, 'netns', String(holder.pid)]);
  await run('ip', ['addr', 'add', `${gateway}/24`, 'dev', outer]);
  await run('ip', ['link', 'set', outer, 'up']);
  await inside('ip', ['link', 'set', 'lo', 'up']);
  await inside('ip', ['addr', 'add', `${address}/24`, 'dev', inner]);
  await inside('ip', ['link', 'set', inner, 'up']);
  await inside('ip', ['route', 'add', 'default', 'via', gateway]);

  // The student's service address: the outer end, spliced to the stand-in on this namespace's loopback.
  const service = createServer((client) => {
    const url = standinUrl();
    if (!url) return client.destroy();
    const { hostname, port } = new URL(url);
    const target = createConnection({ host: hostname, port: Number(port) });
    splice(client, target);
  });
  await new Promise((resolve) => service.listen(0, gateway, resolve));
  const serviceUrl = `http://${gateway}:${service.address().port}`;

  // Media (RTP and RTCP: UDP whose first byte reads version 2) is taken off the inner end by redirecting it to a
  // veth end whose peer is down; STUN and DTLS still pass, so the connection's consent stays fresh.
  let mediaFilter = false;
  async function dropMedia() {
    if (!mediaFilter) {
      await inside('ip', ['link', 'add', `ncut${index}z`, 'type', 'veth', 'peer', 'name', `ncut${index}y`]);
      await inside('ip', ['link', 'set', `ncut${index}z`, 'up']);
      await inside('tc', ['qdisc', 'add', 'dev', inner, 'clsact']);
      mediaFilter = true;
    }
    await inside('tc', ['filter', 'add', 'dev', inner, 'egress', 'protocol', 'ip', 'prio', '1', 'u32',
      'match', 'ip', 'protocol', '17', '0xff', 'match', 'u8', '0x80', '0xc0', 'at', '28',
      'action', 'mirred', 'egress', 'redirect', 'dev', `ncut${index}z`]);
  }

  return {
    address,
    gateway,
    env: {
      TOVANTA_E2E_NETNS_PID: String(holder.pid),
      TOVANTA_E2E_NETNS_SOCKET: socketPath,
      TOVANTA_SERVICE_URL: serviceUrl,
      TOVANTA_ACCOUNT_URL: serviceUrl,
      TOVANTA_SCHOOL_INFO_URL: serviceUrl,
      TOVANTA_RELEASE_URL: serviceUrl,
    },
    // The inner end down: a link that goes down takes its routes with it, so the way back adds the default again.
    cut: () => inside('ip', ['link', 'set', inner, 'down']),
    async restore() {
      await inside('ip', ['link', 'set', inner, 'up']);
      await inside('ip', ['route', 'replace', 'default', 'via', gateway]);
    },
    dropMedia,
    passMedia: () => inside('tc', ['filter', 'del', 'dev', inner, 'egress']),
    async close() {
      service.close();
      holder.kill('SIGTERM');
      await exited;
      rmSync(socketPath, { force: true });
    },
  };
}

const [mode, ...args] = process.argv.slice(2);
if (process.argv[1] === self) {
  if (mode === 'hold') hold(args[0]);
  else if (mode === 'forward') forward(args[0], args[1]);
}

// The line protocol of the native test peers (tests/screenshare/broadcast/line_peer.h): one JSON object per line.
import { createInterface } from 'node:readline';

// Returns next(match, what, timeoutMs): the first line seen so far, or still to come, for which match is true.
// `listener`, when given, also gets every line as it arrives.
export function messages(stream, listener = () => {}) {
  const seen = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
    const message = JSON.parse(line);
    seen.push(message);
    listener(message);
    for (const waiter of [...waiters]) {
      if (waiter.match(message)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(message);
      }
    }
  });
  return (match, what, timeoutMs = 20_000) => {
    const found = seen.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
      waiters.push({ match, resolve: (message) => { clearTimeout(timer); resolve(message); } });
    });
  };
}

// A native peer spawned from `path`: call(command, args) and raw(command, headers, bytes) send one request each and
// resolve to its reply text (the peer answers in order); next() waits for any line as messages() does.
export function linePeer(spawned) {
  const pending = [];
  const next = messages(spawned.stdout, (message) => {
    if (message.type === 'reply') pending.shift()?.(message.reply);
  });
  const request = (line) => new Promise((resolve) => {
    pending.push(resolve);
    spawned.stdin.write(JSON.stringify(line) + '\n');
  });
  return {
    next,
    call: (command, args) => request({ command, args }),
    raw: (command, headers, bytes) => request({ type: 'raw', command, headers, body: Array.from(bytes) }),
    quit: () => spawned.stdin.write(JSON.stringify({ type: 'quit' }) + '\n'),
  };
}

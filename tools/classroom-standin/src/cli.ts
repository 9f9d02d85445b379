#!/usr/bin/env node
// Runs the stand-in until SIGTERM or SIGINT. Prints "listening <url>" as its first line on stdout, so that a script
// can wait for it and read the address.
//   node dist/cli.js [--port N] [--db PATH]
import { startStandin } from './server.js';

function option(name: string): string | undefined {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

const port = Number(option('--port') ?? 0);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`classroom-standin: bad --port ${option('--port')}`);
  process.exit(2);
}

const standin = await startStandin({ port, dbPath: option('--db') });
process.stdout.write(`listening ${standin.url}\n`);

const stop = () => {
  void standin.close().then(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

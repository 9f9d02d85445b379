import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { addDefaultCommands, delay, failure, FakeOrvel, handler, installFakeOrvel, never, reply } from './fakeOrvel';

let fake: FakeOrvel;
const invoke = (command: string, args?: unknown) => window.__ORVEL__!.core.invoke(command, args);

beforeEach(() => {
  fake = installFakeOrvel({ env: { HOME: '/home/student' }, windows: ['timer'] });
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe('fake shell: commands', () => {
  it('answers from scripts before defaults, one-shot scripts first, and logs every call', async () => {
    fake.script('get_platform', reply('windows')).scriptOnce('get_platform', reply('once'), failure('second'));
    await expect(invoke('get_platform')).resolves.toBe('once');
    await expect(invoke('get_platform')).rejects.toBe('second');
    await expect(invoke('get_platform')).resolves.toBe('windows');
    await expect(invoke('get_arch')).resolves.toBe('x86_64');
    await expect(invoke('get_env_var', { name: 'HOME' })).resolves.toBe('/home/student');
    await expect(invoke('get_env_var', { name: 'UNSET' })).resolves.toBeNull();
    await expect(invoke('get_path', { name: 'bogus' })).rejects.toBe('Unknown path type: bogus');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
    expect(fake.calls.map((call) => call.command)).toEqual([
      'get_platform',
      'get_platform',
      'get_platform',
      'get_arch',
      'get_env_var',
      'get_env_var',
      'get_path',
      'no_such_command',
    ]);
  });

  it('delays on the test clock, or never settles', async () => {
    vi.useFakeTimers();
    fake.script('slow', delay(500, reply('late'))).script('stuck', never());
    const settled: string[] = [];
    void invoke('slow').then((value) => settled.push(String(value)));
    void invoke('stuck').then(() => settled.push('stuck'));
    await vi.advanceTimersByTimeAsync(499);
    expect(settled).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual(['late']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(settled).toEqual(['late']);
  });

  it('takes handlers and defaults added by later areas', async () => {
    addDefaultCommands({ area_echo: (args) => args });
    fake.script(
      'sum',
      handler(({ a, b }) => Number(a) + Number(b)),
    );
    await expect(invoke('sum', { a: 2, b: 3 })).resolves.toBe(5);
    await expect(invoke('area_echo', { x: 1 })).resolves.toEqual({ x: 1 });
  });
});

describe('fake shell: windows and events', () => {
  it('finds windows by label and forgets closed ones', async () => {
    const orvel = window.__ORVEL__!;
    expect(orvel.window.getCurrent().label).toBe('main');
    const timer = await orvel.window.Window.getByLabel('timer');
    await timer!.setSize({ width: 10, height: 20 });
    expect(fake.window('timer').state.size).toEqual({ width: 10, height: 20 });
    await timer!.close();
    await expect(orvel.window.Window.getByLabel('timer')).resolves.toBeNull();
    await expect(orvel.window.Window.getByLabel('never-made')).resolves.toBeNull();
  });

  it('delivers native events on demand, and the page own events back to it', async () => {
    const orvel = window.__ORVEL__!;
    const heard: unknown[] = [];
    const unlisten = await orvel.event.listen('system://screen-lock-changed', (e) => heard.push(e.payload));
    await orvel.event.once('app-ready', () => heard.push('ready'));
    fake.fireEvent('system://screen-lock-changed', { locked: true, source: 'windows-session-notification' });
    await orvel.event.emit('app-ready');
    await orvel.event.emit('app-ready');
    await orvel.event.emitTo('timer', 'system://screen-lock-changed', 'to the timer only');
    await new Promise((resolve) => setTimeout(resolve, 0));
    unlisten();
    fake.fireEvent('system://screen-lock-changed', 'after unlisten');
    expect(heard).toEqual([{ locked: true, source: 'windows-session-notification' }, 'ready']);
    expect(fake.emitted.map((e) => [e.name, e.target])).toEqual([
      ['app-ready', null],
      ['app-ready', null],
      ['system://screen-lock-changed', 'timer'],
    ]);
    await expect(orvel.event.emit('bad name')).rejects.toMatch(/Event name must include only/);
  });
});

describe('fake shell: HTTP posts go to a real server', () => {
  let server: Server;
  let base: string;
  const received: { method?: string; type?: string; auth?: string; body: string }[] = [];

  const bodyOf = (request: IncomingMessage) =>
    new Promise<string>((resolve) => {
      let text = '';
      request.on('data', (chunk) => (text += chunk));
      request.on('end', () => resolve(text));
    });

  beforeAll(async () => {
    server = createServer(async (request, response) => {
      received.push({
        method: request.method,
        type: request.headers['content-type'],
        auth: request.headers.authorization,
        body: await bodyOf(request),
      });
      response.writeHead(201, 'Made', { 'x-reply': 'yes' });
      response.end('{"ok":true}');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterAll(() => new Promise((resolve) => server.close(resolve)));

  it('http_post_raw', async () => {
    const answer = (await invoke('http_post_raw', {
      method: 'PUT',
      url: `${base}/raw`,
      headers: [['authorization', 'Bearer t']],
      bodyBase64: btoa('hello'),
    })) as Record<string, unknown>;
    expect(answer).toMatchObject({
      status: 201,
      statusText: 'Made',
      url: `${base}/raw`,
      body: '{"ok":true}',
      decodedBodyLen: 11,
    });
    expect(answer.headers).toContainEqual(['x-reply', 'yes']);
    expect(received.at(-1)).toMatchObject({ method: 'PUT', auth: 'Bearer t', body: 'hello' });
  });

  it('http_post_multipart', async () => {
    const answer = (await invoke('http_post_multipart', {
      url: `${base}/form`,
      headers: [['authorization', 'Bearer t']],
      textParts: [{ name: 'kind', value: '로그' }],
      fileParts: [{ name: 'file', filename: 'a.txt', mimeType: 'text/plain', bodyBase64: btoa('abc') }],
    })) as Record<string, unknown>;
    const sent = received.at(-1)!;
    expect(answer).toMatchObject({
      status: 201,
      textPartNames: ['kind'],
      textPartValueLens: [6],
      filePartLens: [3],
      sentContentType: sent.type,
    });
    expect(sent.type).toMatch(/^multipart\/form-data; boundary=/);
    expect(sent.body).toContain('filename="a.txt"');
    expect(answer.sentBodyLen).toBe(new TextEncoder().encode(sent.body).length);
  });
});

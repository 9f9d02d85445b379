import { afterEach, describe, expect, it } from 'vitest';

import { clearMocks, mockIPC } from '../mocks';
import { BaseDirectory, copyFile, readFile, readTextFile, stat, writeFile } from './fs';
import { fetch } from './http';
import { open } from './shell';
import { check } from './updater';

afterEach(clearMocks);

describe('fs', () => {
  it('sends paths with their base folders under the names the shell reads', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    mockIPC((command, args) => {
      calls.push([command, args]);
      if (command === 'plugin:fs|read_file') return [0, 255, 7];
      if (command === 'plugin:fs|stat')
        return { isFile: true, size: 3, mtime: 1_700_000_000_000, atime: null, birthtime: null };
      return null;
    });
    await writeFile('a.bin', new Uint8Array([1, 2]), { baseDir: BaseDirectory.AppData, append: true });
    await copyFile('a.bin', new URL('file:///tmp/b%20c.bin'), { fromPathBaseDir: BaseDirectory.AppData });
    expect(await readFile('/x')).toEqual(new Uint8Array([0, 255, 7]));
    const info = await stat('/x');
    expect(info.mtime).toEqual(new Date(1_700_000_000_000));
    expect(info.atime).toBeNull();
    expect(calls.slice(0, 2)).toEqual([
      ['plugin:fs|write_file', { path: 'a.bin', data: new Uint8Array([1, 2]), options: { baseDir: 14, append: true } }],
      ['plugin:fs|copy_file', { fromPath: 'a.bin', toPath: '/tmp/b c.bin', options: { fromPathBaseDir: 14 } }],
    ]);
  });

  it.each([
    ['No space left on device (os error 28)', 'ENOSPC'],
    ['Permission denied (os error 13)', 'EACCES'],
    ['Operation not permitted (os error 1)', 'EPERM'],
    ['No such file or directory (os error 2)', 'ENOENT'],
    ['Something odd (os error 200)', 'EUNKNOWN'],
    ['forbidden path: /home/t/.local/share/com.halvorn.app/EBWebView/x', undefined],
  ])('turns "%s" into an Error with code %s', async (text, code) => {
    mockIPC(() => {
      throw text;
    });
    const failure = await readTextFile('/x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect((failure as { code?: string }).code).toBe(code);
  });
});

describe('shell', () => {
  it('passes the program to the shell, which refuses it', async () => {
    const calls: unknown[] = [];
    mockIPC((command, args) => {
      calls.push([command, args]);
      if (args.with) throw 'starting programs is not allowed';
      return null;
    });
    await open('https://example.org');
    await expect(open('/tmp/a.pdf', 'evince')).rejects.toBe('starting programs is not allowed');
    expect(calls[0]).toEqual(['plugin:shell|open', { path: 'https://example.org', with: undefined }]);
  });
});

describe('installPlugin', () => {
  it('adds its member only where the shell script made __ORVEL__', async () => {
    const { installPlugin } = await import('./install');
    const host = globalThis as { __ORVEL__?: Record<string, unknown> };
    delete host.__ORVEL__;
    expect(installPlugin('shell', { open })).toBe(false);
    expect(host.__ORVEL__).toBeUndefined();
    host.__ORVEL__ = { core: {} };
    expect(installPlugin('shell', { open })).toBe(true);
    expect((host.__ORVEL__.shell as { open: unknown }).open).toBe(open);
    delete host.__ORVEL__;
  });
});

describe('clipboardManager', () => {
  it('reads pictures as images and writes images by id or bytes', async () => {
    const { readImage, writeImage } = await import('./clipboardManager');
    const calls: unknown[] = [];
    mockIPC((command, args) => {
      calls.push([command, args]);
      return command === 'plugin:clipboard-manager|read_image' ? 7 : null;
    });
    const image = await readImage();
    expect(image.rid).toBe(7);
    await writeImage(image);
    await writeImage(new Uint8Array([137, 80]).buffer);
    expect(calls.slice(1)).toEqual([
      ['plugin:clipboard-manager|write_image', { image: 7 }],
      ['plugin:clipboard-manager|write_image', { image: new Uint8Array([137, 80]) }],
    ]);
  });
});

describe('dialog and notification', () => {
  it('ask and confirm are message boxes with two buttons', async () => {
    const { ask, confirm, message } = await import('./dialog');
    const { sendNotification } = await import('./notification');
    const calls: unknown[] = [];
    mockIPC((command, args) => {
      calls.push([command, args]);
      return command === 'plugin:dialog|message' ? args.buttons !== 'OkCancel' : null;
    });
    expect(await ask('지울까요?', '확인')).toBe(true);
    expect(await confirm('나갈까요?', { kind: 'warning' })).toBe(false);
    await message('끝');
    await sendNotification('수업 시작');
    expect(calls).toEqual([
      ['plugin:dialog|message', { message: '지울까요?', title: '확인', kind: undefined, buttons: 'YesNo' }],
      ['plugin:dialog|message', { message: '나갈까요?', title: undefined, kind: 'warning', buttons: 'OkCancel' }],
      ['plugin:dialog|message', { message: '끝', title: undefined, kind: undefined, buttons: 'Ok' }],
      ['plugin:notification|notify', { options: { title: '수업 시작', body: undefined } }],
    ]);
  });
});

describe('http', () => {
  function shellServing(chunks: number[][], status = 200) {
    const calls: [string, Record<string, unknown>][] = [];
    const left = [...chunks, []];
    let resolveRead: (() => void) | null = null;
    mockIPC(async (command, args) => {
      calls.push([command, args]);
      if (command === 'plugin:http|fetch') return 7;
      if (command === 'plugin:http|fetch_send') {
        return { status, statusText: 'Fine', url: 'http://127.0.0.1:9/final', headers: [['X-A', '1']], rid: 7 };
      }
      if (command === 'plugin:http|fetch_read_body') {
        if (left.length === 1 && chunks.length === 0) {
          // a body that stalls until the request is cancelled
          await new Promise<void>((resolve) => (resolveRead = resolve));
          throw 'request cancelled';
        }
        return new Uint8Array(left.shift() ?? []).buffer;
      }
      if (command === 'plugin:http|fetch_cancel') resolveRead?.();
      return null;
    });
    return calls;
  }

  it('streams the body into a standard Response and sends what the shell needs', async () => {
    const calls = shellServing([[1, 2], [3]]);
    const response = await fetch('http://127.0.0.1:9/a', {
      method: 'POST',
      body: new Uint8Array([9, 8]),
      headers: { Authorization: 'Bearer t' },
      maxRedirections: 0,
    });
    expect(response.status).toBe(200);
    expect(response.statusText).toBe('Fine');
    expect(response.url).toBe('http://127.0.0.1:9/final');
    expect(response.headers.get('x-a')).toBe('1');
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
    expect(calls[0]).toEqual([
      'plugin:http|fetch',
      {
        clientConfig: {
          method: 'POST',
          url: 'http://127.0.0.1:9/a',
          headers: [['authorization', 'Bearer t']],
          data: [9, 8],
          maxRedirections: 0,
          connectTimeout: undefined,
        },
      },
    ]);
    expect(calls.filter(([c]) => c === 'plugin:http|fetch_read_body')).toHaveLength(3);
  });

  it('cancels in the shell when the signal aborts mid-body, and the read fails as an abort', async () => {
    const calls = shellServing([]);
    const controller = new AbortController();
    const response = await fetch('http://127.0.0.1:9/slow', { signal: controller.signal });
    const reading = response.arrayBuffer();
    await Promise.resolve();
    controller.abort();
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls.map(([c]) => c)).toContain('plugin:http|fetch_cancel');
  });

  it('answers a bodiless status without reading and refuses an aborted signal before asking the shell', async () => {
    const calls = shellServing([], 204);
    const response = await fetch('http://127.0.0.1:9/none');
    expect(response.body).toBeNull();
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('http://127.0.0.1:9/x', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(calls.map(([c]) => c)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_cancel']);
  });
});

describe('updater', () => {
  it('answers null without an update, and installs an offered one reporting its events', async () => {
    let offered = false;
    const calls: [string, Record<string, unknown>][] = [];
    mockIPC((command, args) => {
      calls.push([command, args]);
      if (command === 'plugin:updater|check') {
        return offered ? { rid: 4, version: '0.8.0', currentVersion: '0.7.0', body: 'notes', date: null } : null;
      }
      return null;
    });
    expect(await check()).toBeNull();
    offered = true;
    const update = await check();
    expect(update).toMatchObject({ rid: 4, version: '0.8.0', currentVersion: '0.7.0', body: 'notes', date: undefined });
    await update!.downloadAndInstall(() => {});
    const [command, args] = calls[calls.length - 1];
    expect(command).toBe('plugin:updater|download_and_install');
    expect(args.rid).toBe(4);
    expect(JSON.parse(JSON.stringify(args.onEvent))).toMatch(/^__CHANNEL__:\d+$/);
  });
});

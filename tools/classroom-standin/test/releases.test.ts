import { describe, expect, it } from 'vitest';
import { RUNNING_VERSION } from '../src/index.js';
import { standinWith } from './helpers.js';

describe('release channel', () => {
  it('names the running version until a test offers a release, then serves its files', async () => {
    const standin = await standinWith();
    const manifest = async () =>
      (await (await fetch(`${standin.url}/releases/current/latest.json`)).json()) as Record<string, unknown>;
    expect(await manifest()).toMatchObject({ version: RUNNING_VERSION, platforms: {} });

    const bytes = Buffer.from('new executable bytes '.repeat(100));
    const offered = { version: '0.7.1', platforms: { 'linux-x86_64': { url: 'u', signature: 's' } } };
    standin.control.offerRelease({ manifest: offered, files: { 'tovanta-0.7.1': bytes }, paceMs: 40 });
    expect(await manifest()).toEqual(offered);

    const file = await fetch(`${standin.url}/releases/files/tovanta-0.7.1`);
    expect(file.headers.get('content-length')).toBe(String(bytes.length));
    expect(Buffer.from(await file.arrayBuffer())).toEqual(bytes);
    expect((await fetch(`${standin.url}/releases/files/other`)).status).toBe(404);
    expect(standin.control.releaseDownloads()).toEqual(['tovanta-0.7.1']);

    standin.control.offerRelease(null);
    expect((await manifest()).version).toBe(RUNNING_VERSION);
  });

  it('serves release notes per version on the archive path', async () => {
    const standin = await standinWith();
    const notes = (version: string) => fetch(`${standin.url}/archive/v${version}.json`);
    const running = (await (await notes(RUNNING_VERSION)).json()) as { notes: Record<string, { summary: string }> };
    expect(Object.keys(running.notes)).toEqual(['ko', 'en']);
    expect(running.notes.en.summary).toContain(RUNNING_VERSION);
    expect((await notes('9.9.9')).status).toBe(404);

    standin.control.setReleaseNotes('9.9.9', { notes: { ko: { summary: 's', sections: [], notice: 'n' } } });
    expect(await (await notes('9.9.9')).json()).toEqual({ notes: { ko: { summary: 's', sections: [], notice: 'n' } } });
    standin.control.setReleaseNotes(RUNNING_VERSION, null);
    expect((await notes(RUNNING_VERSION)).status).toBe(404);
  });
});

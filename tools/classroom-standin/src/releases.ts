// The release channel that the application's updater asks at every start ("/releases/current/latest.json", outside
// the API prefix). By default the manifest names the running version, so no start sees an update; a test hands in
// another manifest and the files it names ("/releases/files/<name>"), optionally paced so that a download takes a
// while and its progress can be watched. The release host's notes ("/archive/v<version>.json") come from here too:
// the running version has notes of its own, and a test may hand in others.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { sendJson } from './httpUtil.js';

// The version the application reports about itself.
export const RUNNING_VERSION = '0.7.0';

const MANIFEST_PATH = '/releases/current/latest.json';
const FILES_PREFIX = '/releases/files/';
const PACED_PARTS = 20;
const NOTES_PATH = /^\/archive\/v([^/]+)\.json$/;

export interface ReleaseOffer {
  manifest: Record<string, unknown>;
  files?: Record<string, Buffer>;
  // A file's body is sent in parts spread over this many milliseconds; 0 sends it at once.
  paceMs?: number;
}

export function defaultManifest(): Record<string, unknown> {
  return { version: RUNNING_VERSION, body: '', date: '2026-01-01T00:00:00Z', platforms: {} };
}

// The notes of the running version, in the release host's form: per language a summary, sections with items and a
// notice.
export function defaultReleaseNotes(version = RUNNING_VERSION): Record<string, unknown> {
  return {
    version,
    notes: {
      ko: {
        summary: `${version} 업데이트`,
        sections: [{ title: '개선', items: ['설정 화면에 릴리스 노트가 보입니다.'] }],
        notice: '',
      },
      en: {
        summary: `${version} update`,
        sections: [{ title: 'Improvements', items: ['The settings screen shows the release notes.'] }],
        notice: '',
      },
    },
  };
}

export class Releases {
  private offer: ReleaseOffer | null = null;
  private readonly notes = new Map<string, Record<string, unknown> | null>();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  readonly downloads: string[] = [];

  // null goes back to the manifest of the running version.
  setOffer(offer: ReleaseOffer | null): void {
    this.offer = offer;
  }

  // A version's notes; null makes the host answer 404 for it.
  setNotes(version: string, notes: Record<string, unknown> | null): void {
    this.notes.set(version, notes);
  }

  // Answers a request of the release channel; false for any other path.
  handle(request: IncomingMessage, response: ServerResponse, pathname: string): boolean {
    const notes = NOTES_PATH.exec(pathname);
    if (notes && request.method === 'GET') {
      const version = decodeURIComponent(notes[1]);
      const given = this.notes.has(version)
        ? this.notes.get(version)
        : version === RUNNING_VERSION
          ? defaultReleaseNotes()
          : null;
      if (given) sendJson(response, 200, given);
      else sendJson(response, 404, { success: false, message: `No release notes for ${version}` });
      return true;
    }
    if (pathname !== MANIFEST_PATH && !pathname.startsWith(FILES_PREFIX)) return false;
    if (request.method !== 'GET') {
      sendJson(response, 405, { success: false, message: `${request.method} is not allowed here` });
      return true;
    }
    if (pathname === MANIFEST_PATH) {
      sendJson(response, 200, this.offer?.manifest ?? defaultManifest());
      return true;
    }
    const name = decodeURIComponent(pathname.slice(FILES_PREFIX.length));
    const file = this.offer?.files?.[name];
    if (!file) {
      sendJson(response, 404, { success: false, message: `No such release file: ${name}` });
      return true;
    }
    this.downloads.push(name);
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(file.length) });
    this.send(response, file, this.offer?.paceMs ?? 0);
    return true;
  }

  close(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private send(response: ServerResponse, file: Buffer, paceMs: number): void {
    if (paceMs <= 0) {
      response.end(file);
      return;
    }
    const part = Math.ceil(file.length / PACED_PARTS);
    let offset = 0;
    const next = () => {
      if (response.destroyed) return;
      const end = Math.min(file.length, offset + part);
      response.write(file.subarray(offset, end));
      offset = end;
      if (offset >= file.length) {
        response.end();
        return;
      }
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        next();
      }, paceMs / PACED_PARTS);
      this.timers.add(timer);
    };
    next();
  }
}

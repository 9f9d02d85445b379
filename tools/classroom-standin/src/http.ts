// The HTTP side of the stand-in. Every path lives under "/api/v1"; the license instance's paths answer both with
// and without "/license" so that the same process also serves as the account fallback host.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { gunzipSync } from 'node:zlib';
import type { Accounts } from './accounts.js';
import type { Control, IngestedAttachment } from './control.js';
import type { Stats } from './control.js';
import { applyCors, failureBody, header, HttpFailure, ok, readBody, sendJson } from './httpUtil.js';
import type { SchoolDirectory } from './schoolDirectory.js';
import { SpecialRoomFailure, specialRoomFailureBody, type SpecialRooms } from './specialRooms.js';
import { BindingFailure, bindingFailureBody, type ClassBinding } from './classBinding.js';
import type { Students } from './students.js';
import { RosterFailure, rosterFailureBody, type Roster } from './roster.js';
import { isObject, type Json } from './values.js';
import type { Legal } from './legal.js';
import type { Releases } from './releases.js';
import { refusalAnswer, SetupRefusal, type DeviceSetup } from './deviceSetup.js';
import type { Preclass } from './preclass.js';
import type { SettingsLock } from './settingsLock.js';
import type { SharedUrls } from './sharedUrls.js';
import type { FavoriteApps } from './favoriteApps.js';
import { WhiteboardFailure, whiteboardFailureBody, type Whiteboards } from './whiteboard.js';
import { GroupDistribution } from './groupDistribution.js';

const API_PREFIX = '/api/v1';
const INGEST_MAX_BYTES = 1024 * 1024;
// An attachment inflates to at most this much; a small gzip of zeros must not become a large allocation.
export const ATTACHMENT_MAX_INFLATED_BYTES = 2 * 1024 * 1024;
// How many ingested events and attachments the stand-in keeps for inspection; the oldest go first.
export const MAX_KEPT_EVENTS = 5000;
export const MAX_KEPT_ATTACHMENTS = 200;

function keepNewest<T>(list: T[], limit: number): void {
  if (list.length > limit) list.splice(0, list.length - limit);
}

interface Call {
  request: IncomingMessage;
  params: string[];
  query: URLSearchParams;
  raw: Buffer;
  body: () => Json;
}

type Answer = Json | { status: number; body: Json } | { bytes: Buffer; mime: string };
type Handler = (call: Call) => Answer | Promise<Answer>;

const addressOf = (request: IncomingMessage): string => request.socket.remoteAddress ?? '';

interface Route {
  method: string;
  pattern: RegExp;
  handler: Handler;
}

export interface HttpDeps {
  accounts: Accounts;
  students: Students;
  schools: SchoolDirectory;
  control: Control;
  stats: Stats;
  origins: ReadonlySet<string>;
  checkRoomCode(code: string, caller: string, address: string): { available: boolean } | { retryAfterMs: number };
  legal: Legal;
  releases: Releases;
  specialRooms: SpecialRooms;
  classBinding: ClassBinding;
  deviceSetup: DeviceSetup;
  preclass: Preclass;
  settingsLock: SettingsLock;
  roster: Roster;
  sharedUrls: SharedUrls;
  favoriteApps?: FavoriteApps;
  whiteboards: Whiteboards;
}

function jsonOf(raw: Buffer): Json {
  if (raw.length === 0) return {};
  try {
    const value = JSON.parse(raw.toString('utf8')) as unknown;
    if (isObject(value)) return value;
  } catch {
    // answered below
  }
  throw new HttpFailure(400, 'INVALID_REQUEST', 'Body must be a JSON object');
}

// "/api/v1/license/user/x" and "/api/v1/user/x" are the same call.
export function routePath(pathname: string): string | null {
  if (pathname !== API_PREFIX && !pathname.startsWith(`${API_PREFIX}/`)) return null;
  const rest = pathname.slice(API_PREFIX.length) || '/';
  return rest.startsWith('/license/') ? rest.slice('/license'.length) : rest;
}

function ingest(control: Control, raw: Buffer): { status: number; body: Json } {
  switch (control.ingestMode) {
    case '404':
    case '405':
    case '429':
      throw new HttpFailure(Number(control.ingestMode), 'INGEST_UNAVAILABLE', 'Ingest is unavailable', {
        ...(control.ingestMode === '429' ? { 'Retry-After': '30' } : {}),
      });
  }
  const events = jsonOf(raw).events;
  if (!Array.isArray(events)) throw new HttpFailure(400, 'INVALID_REQUEST', 'events must be a list');
  if (raw.length > INGEST_MAX_BYTES || events.length > control.ingestMaxEvents) {
    throw new HttpFailure(413, 'PAYLOAD_TOO_LARGE', 'Too many events in one batch');
  }
  control.ingested.push(...(events as Json[]));
  keepNewest(control.ingested, MAX_KEPT_EVENTS);
  return { status: 202, body: ok({ accepted: events.length }) };
}

function attachment(control: Control, request: IncomingMessage, raw: Buffer): { status: number; body: Json } {
  const id = header(request, 'X-Attachment-Id');
  if (!id) throw new HttpFailure(400, 'INVALID_REQUEST', 'X-Attachment-Id is required');
  const encoding = header(request, 'Content-Encoding') ?? 'identity';
  let textBody: string;
  try {
    const inflated = encoding === 'gzip' ? gunzipSync(raw, { maxOutputLength: ATTACHMENT_MAX_INFLATED_BYTES }) : raw;
    textBody = inflated.toString('utf8');
  } catch (error) {
    if ((error as { code?: string }).code === 'ERR_BUFFER_TOO_LARGE') {
      throw new HttpFailure(413, 'PAYLOAD_TOO_LARGE', 'Attachment inflates beyond its limit');
    }
    throw new HttpFailure(400, 'INVALID_REQUEST', 'Body is not valid gzip');
  }
  const stored: IngestedAttachment = {
    id,
    eventCode: header(request, 'X-Event-Code') ?? '',
    platform: header(request, 'X-Platform') ?? '',
    encoding,
    text: textBody,
  };
  control.attachments.push(stored);
  keepNewest(control.attachments, MAX_KEPT_ATTACHMENTS);
  return { status: 202, body: ok({ attachmentId: id }) };
}

export function createRoutes({
  accounts,
  students,
  schools,
  control,
  checkRoomCode,
  legal,
  specialRooms,
  classBinding,
  sharedUrls,
  deviceSetup,
  preclass,
  settingsLock,
  roster,
  favoriteApps,
  whiteboards,
}: HttpDeps): Route[] {
  const route = (method: string, path: string, handler: Handler): Route => ({
    method,
    pattern: new RegExp(`^${path.replace(/:[a-z]+/g, '([^/]+)')}$`),
    handler,
  });
  const distribution = new GroupDistribution(roster);
  const roles = ['user', 'student'] as const;
  const credentialRoutes = roles.flatMap((role) => [
    route('GET', `/${role}/autologin-pin`, ({ request }) => students.pinStatus(students.accountOf(request, role))),
    route('POST', `/${role}/autologin-pin`, ({ request, body }) =>
      students.storePin(students.accountOf(request, role, body()), body()),
    ),
    route('POST', `/${role}/browser-credential`, ({ request, body }) =>
      students.saveCredential(students.accountOf(request, role, body()), body()),
    ),
    route('GET', `/${role}/browser-credentials`, ({ request }) =>
      students.listCredentials(students.accountOf(request, role), null),
    ),
    route('GET', `/${role}/browser-credentials/domain/:domain`, ({ request, params }) =>
      students.listCredentials(students.accountOf(request, role), params[0]),
    ),
    route('DELETE', `/${role}/browser-credential/:id`, ({ request, params }) =>
      students.deleteCredential(students.accountOf(request, role), params[0]),
    ),
  ]);
  // The device-setup endpoints answer refusals with the code in `error`, as the setup client reads them.
  const setup = (method: string, path: string, handler: Handler): Route =>
    route(method, path, (call) => {
      try {
        return handler(call);
      } catch (error) {
        if (error instanceof SetupRefusal) return refusalAnswer(error);
        throw error;
      }
    });
  const setupRoutes = [
    setup('POST', '/setup/devices/enroll', ({ request, body }) => deviceSetup.enroll(body(), addressOf(request))),
    setup('POST', '/setup/devices/presence', ({ request, body }) => deviceSetup.presence(request, body())),
    setup('POST', '/setup/devices/teacher-confirmation', ({ request }) => deviceSetup.teacherConfirmation(request)),
    setup('POST', '/setup/devices/code/regenerate', ({ request }) => deviceSetup.regenerateCode(request)),
    setup('GET', '/setup/devices/commands/pending', ({ request }) => deviceSetup.pending(request)),
    setup('POST', '/setup/devices/commands/:id/claim', ({ request, params, body }) =>
      deviceSetup.claim(request, params[0], body()),
    ),
    setup('POST', '/setup/devices/commands/:id/ack', ({ request, params, body }) =>
      deviceSetup.acknowledge(request, params[0], body()),
    ),
  ];
  const appRoutes = favoriteApps
    ? [
        route('GET', '/admin/apps/catalog', ({ query }) => favoriteApps.catalog(query.get('category'))),
        route('GET', '/admin/apps/categories', () => favoriteApps.categories()),
        route('GET', '/admin/apps/teacher/favorites', ({ request }) => favoriteApps.favorites(request)),
        route('POST', '/admin/apps/teacher/favorites', ({ request, body }) => favoriteApps.add(request, body())),
        route('PUT', '/admin/apps/teacher/favorites/reorder', ({ request, body }) =>
          favoriteApps.reorder(request, body()),
        ),
        route('DELETE', '/admin/apps/teacher/favorites/:id', ({ request, params }) =>
          favoriteApps.remove(request, params[0]),
        ),
      ]
    : [];
  return [
    ...setupRoutes,
    ...appRoutes,
    route('POST', '/user/sign-in', ({ body }) => accounts.signIn(body())),
    route('GET', '/token/refresh', ({ request }) => accounts.refresh(request)),
    route('GET', '/user/get-profile', ({ request }) => accounts.getProfile(request)),
    route('POST', '/user/set-profile', ({ request, body }) => accounts.setProfile(request, body())),
    route('POST', '/user/change-password', ({ request, body }) => accounts.changePassword(request, body())),
    route('GET', '/user/sign-out', ({ request }) => accounts.signOut(request)),
    route('GET', '/user/check-permission', ({ request, query }) => accounts.checkPermission(request, query)),
    route('POST', '/user/session/claim', ({ request, body }) => accounts.claim(request, body())),
    route('POST', '/user/session/heartbeat', ({ request, body }) => accounts.heartbeat(request, body())),
    route('POST', '/user/session/release', ({ request, body }) => accounts.release(request, body())),
    route('POST', '/user/otp/setup', ({ request, body }) => accounts.otpSetup(request, body())),
    route('POST', '/user/otp/verify-setup', ({ request, body }) => accounts.otpVerifySetup(request, body())),
    route('GET', '/user/teacher-autologin-mfa/status', ({ request, query }) => accounts.mfaStatus(request, query)),
    route('POST', '/user/teacher-autologin-mfa/verify', ({ request, body }) => accounts.mfaVerify(request, body())),
    route('POST', '/user/teacher-autologin-mfa/exchange', ({ request, body }) => accounts.mfaExchange(request, body())),
    route('POST', '/user/upload-avatar', ({ request, raw }) => students.uploadTeacherAvatar(request, raw)),
    route('DELETE', '/user/delete-avatar', ({ request }) => students.deleteTeacherAvatar(request)),
    route('PUT', '/user/browser-credential/:id/used', ({ request, params }) =>
      students.markUsed(students.accountOf(request, 'user'), params[0]),
    ),
    ...credentialRoutes,
    route('POST', '/student/session', ({ request, body }) => students.saveSession(request, body())),
    route('POST', '/student/session/lookup', ({ request, body }) => students.lookup(request, body())),
    route('POST', '/student/session/claim', ({ request, body }) => students.claim(request, body())),
    route('POST', '/student/session/heartbeat', ({ body }) => students.heartbeat(body())),
    route('POST', '/student/session/release', ({ request, body }) => students.release(request, body())),
    route('GET', '/student/session/device/:id', ({ request, params, query }) =>
      students.byDevice(request, params[0], query),
    ),
    route('GET', '/student/session/:key', ({ params }) => students.getByKey(params[0])),
    route('DELETE', '/student/session/:key', ({ params }) => students.deleteSession(params[0])),
    route('POST', '/student/profile/avatar', ({ request, raw }) => students.uploadStudentAvatar(request, raw)),
    route('DELETE', '/student/profile/avatar/:key', ({ request, params }) =>
      students.deleteStudentAvatar(request, params[0]),
    ),
    route('GET', '/avatars/:id', ({ params }) => {
      const avatar = students.avatar(params[0]);
      if (!avatar) throw new HttpFailure(404, 'NOT_FOUND', 'No such avatar');
      return { bytes: avatar.bytes, mime: avatar.mime };
    }),
    route('GET', '/test-schools/search', ({ query }) => schools.searchTestSchools(query.get('q') ?? '')),
    route('GET', '/test-schools/:id/class-info', ({ params }) => schools.testSchoolClassInfo(params[0])),
    route('GET', '/student/device/check', ({ query }) => schools.checkDevice(query)),
    route('POST', '/student/device/verify-code', ({ request, body }) =>
      schools.verifyCode(body(), header(request, 'X-Device-Id')),
    ),
    route('POST', '/special-room/resolve', ({ request, body }) => specialRooms.resolve(body(), addressOf(request))),
    route('POST', '/special-room/login', ({ request, body }) => specialRooms.login(body(), addressOf(request))),
    route('POST', '/special-room/logout/verify-pin', ({ request, body }) =>
      specialRooms.verifyLogoutPin(body(), addressOf(request)),
    ),
    route('GET', '/special-room-targets', ({ request, query }) => specialRooms.targets(request, query)),
    route('POST', '/special-room-targets', ({ request, body }) => specialRooms.create(request, body())),
    route('GET', '/user/class-favorites', ({ request }) => classBinding.listFavorites(request)),
    route('POST', '/user/class-favorites', ({ request, body }) => classBinding.addFavorites(request, body())),
    route('DELETE', '/user/class-favorites/:id', ({ request, params }) =>
      classBinding.deleteFavorite(request, params[0]),
    ),
    route('GET', '/class-presets', ({ request }) => classBinding.ownPresets(request)),
    route('GET', '/class-presets/school', ({ request }) => classBinding.schoolPresets(request)),
    route('POST', '/class-presets', ({ request, body }) => classBinding.createPreset(request, body())),
    route('DELETE', '/class-presets/:id', ({ request, params }) => classBinding.deletePreset(request, params[0])),
    route('GET', '/custom-student-groups', ({ request, query }) => classBinding.ownGroups(request, query)),
    route('GET', '/custom-student-groups/school', ({ request, query }) => classBinding.schoolGroups(request, query)),
    route('POST', '/custom-student-groups', ({ request, body }) => classBinding.createGroup(request, body())),
    route('DELETE', '/custom-student-groups/:id', ({ request, params }) =>
      classBinding.deleteGroup(request, params[0]),
    ),
    route('GET', '/shared-urls', ({ request }) => sharedUrls.list(request)),
    route('GET', '/shared-urls/categories', ({ request }) => sharedUrls.categories(request)),
    route('GET', '/shared-urls/search', ({ request, query }) => sharedUrls.search(request, query.get('q') ?? '')),
    route('GET', '/shared-urls/category/:id', ({ request, params }) => sharedUrls.byCategory(request, params[0])),
    route('GET', '/shared-urls/:id', ({ request, params }) => sharedUrls.one(request, params[0])),
    route('POST', '/user/shared-urls/:id/hide', ({ request, params }) => sharedUrls.hide(request, params[0], true)),
    route('DELETE', '/user/shared-urls/:id/hide', ({ request, params }) => sharedUrls.hide(request, params[0], false)),
    route('GET', '/user/hidden-urls', ({ request }) => sharedUrls.hiddenIds(request)),
    route('GET', '/user/favorites', ({ request }) => sharedUrls.favorites(request)),
    route('POST', '/user/favorites/reorder', ({ request, body }) => sharedUrls.reorder(request, body())),
    route('POST', '/user/favorites', ({ request, body }) => sharedUrls.addFavorite(request, body())),
    route('GET', '/user/favorites/:id', ({ request, params }) => sharedUrls.getFavorite(request, params[0])),
    route('PUT', '/user/favorites/:id', ({ request, params, body }) =>
      sharedUrls.updateFavorite(request, params[0], body()),
    ),
    route('DELETE', '/user/favorites/:id', ({ request, params }) => sharedUrls.deleteFavorite(request, params[0])),
    route('GET', '/admin/shared-urls', ({ request }) => sharedUrls.adminList(request)),
    route('POST', '/admin/shared-urls', ({ request, body }) => sharedUrls.adminCreate(request, body())),
    route('POST', '/admin/shared-urls/categories', ({ request, body }) =>
      sharedUrls.adminCategory(request, null, body()),
    ),
    route('PUT', '/admin/shared-urls/categories/:id', ({ request, params, body }) =>
      sharedUrls.adminCategory(request, params[0], body()),
    ),
    route('DELETE', '/admin/shared-urls/categories/:id', ({ request, params }) =>
      sharedUrls.adminCategory(request, params[0], null),
    ),
    route('PUT', '/admin/shared-urls/:id', ({ request, params, body }) =>
      sharedUrls.adminUpdate(request, params[0], body()),
    ),
    route('DELETE', '/admin/shared-urls/:id', ({ request, params }) => sharedUrls.adminDelete(request, params[0])),
    route('GET', '/school/scope', ({ request }) => roster.scope(request)),
    route('GET', '/students', ({ request, query }) => roster.list(request, query)),
    route('POST', '/students', ({ request, body }) => roster.create(request, body())),
    route('PUT', '/students/:id', ({ request, params, body }) => roster.update(request, params[0], body())),
    route('DELETE', '/students/:id', ({ request, params }) => roster.remove(request, params[0])),
    route('PUT', '/students/:id/notes', ({ request, params, body }) => roster.saveNotes(request, params[0], body())),
    route('GET', '/conflict', ({ request }) => roster.conflicts(request)),
    route('POST', '/conflict', ({ request, body }) => roster.createConflict(request, body())),
    route('PUT', '/conflict/:id', ({ request, params, body }) => roster.updateConflict(request, params[0], body())),
    route('DELETE', '/conflict/:id', ({ request, params }) => roster.deleteConflict(request, params[0])),
    route('POST', '/group/auto-distribute', ({ request, body }) => distribution.autoDistribute(request, body())),
    route('GET', '/dashboard/school-stats', ({ request }) => roster.schoolStats(request)),
    route('GET', '/proxy/health', () => ok({ status: 'ok' })),
    route('POST', '/whiteboard/approval-codes', ({ request }) => whiteboards.issueApprovalCode(request)),
    route('POST', '/whiteboard/enroll', ({ request, body }) => whiteboards.enroll(body(), addressOf(request))),
    route('GET', '/whiteboard/session', ({ request }) => whiteboards.session(request)),
    route('GET', '/whiteboard/devices', ({ request }) => whiteboards.devices(request)),
    route('DELETE', '/whiteboard/devices/:id', ({ request, params }) => whiteboards.revoke(request, params[0])),
    route('POST', '/whiteboard/devices/:id/teacher-session', ({ request, params, body }) =>
      whiteboards.activate(request, params[0], body()),
    ),
    route('DELETE', '/whiteboard/devices/:id/teacher-session', ({ request, params }) =>
      whiteboards.end(request, params[0]),
    ),
    route('GET', '/proxy/whiteboard/rooms', ({ request }) => whiteboards.rooms(request)),
    route('POST', '/student/preclass/token', ({ request, body }) => preclass.issue(request, body())),
    route('GET', '/proxy/preclass/rooms', ({ request, query }) => preclass.rooms(request, query)),
    route('GET', '/proxy/preclass/target', ({ request }) => preclass.target(request)),
    route('POST', '/student/check-settings-password', ({ body }) => settingsLock.check(body())),
    route('POST', '/student/verify-settings-password', ({ request, body }) =>
      settingsLock.verifyPassword(body(), addressOf(request)),
    ),
    route('POST', '/student/verify-settings-qr', ({ request, body }) =>
      settingsLock.verifyQr(body(), addressOf(request)),
    ),
    route('POST', '/admin/generate-settings-qr', ({ request, body }) => settingsLock.generateQr(request, body())),
    route('GET', '/admin/settings-qr/status', ({ request, query }) => settingsLock.qrStatus(request, query)),
    route('GET', '/admin/rooms/check-code', ({ request, query }) => {
      const address = addressOf(request);
      const teacher = accounts.teacherOf(request);
      const checked = checkRoomCode(
        query.get('code') ?? '',
        teacher ? `user:${teacher.id}` : `http:${address}`,
        address,
      );
      if ('retryAfterMs' in checked) {
        const seconds = Math.ceil(checked.retryAfterMs / 1000);
        throw new HttpFailure(429, 'TOO_MANY_ATTEMPTS', 'Too many room code checks', {
          'Retry-After': String(seconds),
        });
      }
      return ok(checked);
    }),
    route('POST', '/admin/monitoring/ingest', ({ raw }) => ingest(control, raw)),
    route('POST', '/admin/monitoring/attachments', ({ request, raw }) => attachment(control, request, raw)),
    route('POST', '/admin/legal/consents/check-pending', ({ body }) => legal.checkPending(body())),
    route('POST', '/admin/legal/consents/record', ({ body }) => legal.record(body())),
    route('POST', '/admin/legal/consents/link-device', ({ body }) => legal.linkDevice(body())),
    route('GET', '/admin/legal/:type', ({ params, query }) => legal.document(params[0], query.get('lang'))),
  ];
}

export function createHttpHandler(deps: HttpDeps) {
  const routes = createRoutes(deps);
  return async (request: IncomingMessage, response: ServerResponse): Promise<void> => {
    applyCors(request, response, deps.origins);
    const url = new URL(request.url ?? '/', 'http://standin.invalid');
    deps.stats.countHttp(url.pathname);
    if (request.method === 'OPTIONS') {
      response.writeHead(204).end();
      return;
    }
    try {
      const injected = deps.control.takeFailure(url.pathname);
      if (injected) {
        const headers: Record<string, string> = injected.retryAfter ? { 'Retry-After': injected.retryAfter } : {};
        const extra =
          injected.retryAfterSeconds !== undefined ? { retry_after_seconds: injected.retryAfterSeconds } : {};
        throw new HttpFailure(
          injected.status,
          injected.code ?? `HTTP_${injected.status}`,
          injected.message ?? `Injected failure ${injected.status}`,
          headers,
          extra,
        );
      }
      if (deps.releases.handle(request, response, url.pathname)) return;
      const openApi = request.method === 'GET' ? deps.schools.openApi(url.pathname, url.searchParams) : null;
      if (openApi) {
        sendJson(response, 200, openApi);
        return;
      }
      const path = routePath(url.pathname);
      const candidates = path === null ? [] : routes.filter((r) => r.pattern.test(path));
      if (candidates.length === 0) throw new HttpFailure(404, 'NOT_FOUND', `No such path: ${url.pathname}`);
      const found = candidates.find((r) => r.method === request.method);
      if (!found) throw new HttpFailure(405, 'METHOD_NOT_ALLOWED', `${request.method} is not allowed here`);
      const raw = await readBody(request);
      let parsed: Json | undefined;
      const result = await found.handler({
        request,
        params: (found.pattern.exec(path!) ?? []).slice(1).map((part) => decodeURIComponent(part)),
        query: url.searchParams,
        raw,
        body: () => (parsed ??= jsonOf(raw)),
      });
      if ('bytes' in result && Buffer.isBuffer(result.bytes)) {
        response.writeHead(200, { 'Content-Type': String(result.mime) }).end(result.bytes);
      } else if ('status' in result && typeof result.status === 'number') {
        sendJson(response, result.status, result.body);
      } else {
        sendJson(response, 200, result);
      }
    } catch (error) {
      const failure =
        error instanceof HttpFailure ? error : new HttpFailure(500, 'INTERNAL_ERROR', 'Internal stand-in error');
      if (!(error instanceof HttpFailure)) console.error('[standin] request failed:', error);
      const body =
        failure instanceof SpecialRoomFailure
          ? specialRoomFailureBody(failure)
          : failure instanceof BindingFailure
            ? bindingFailureBody(failure)
            : failure instanceof RosterFailure
              ? rosterFailureBody(failure)
              : failure instanceof WhiteboardFailure
                ? whiteboardFailureBody(failure)
                : failureBody(failure);
      sendJson(response, failure.status, body, failure.headers);
    }
  };
}

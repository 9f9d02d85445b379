// Starts the stand-in in the calling process: HTTP and the socket on one 127.0.0.1 port.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname } from 'node:path';
import { WebSocketServer } from 'ws';
import { Accounts } from './accounts.js';
import { systemClock, type Clock } from './clock.js';
import { Control, Stats } from './control.js';
import { databaseRows, openDb, tokenSecret } from './db.js';
import {
  DeviceSetup,
  SETUP_DEVICE_SOCKET_PATH,
  SETUP_OPERATOR_SOCKET_PATH,
  type SetupCommandView,
  type SetupDeviceView,
} from './deviceSetup.js';
import { createHttpHandler, routePath } from './http.js';
import { Releases, type ReleaseOffer } from './releases.js';
import { Legal } from './legal.js';
import { SchoolDirectory } from './schoolDirectory.js';
import { Leases } from './leases.js';
import { Preclass } from './preclass.js';
import { seedDemo, type SeedOptions } from './seed.js';
import { MAX_FRAME_BYTES, SOCKET_PATH, SocketHub } from './socket.js';
import { ClassBinding } from './classBinding.js';
import { SharedUrls } from './sharedUrls.js';
import { FavoriteApps } from './favoriteApps.js';
import { Roster } from './roster.js';
import { demoAccessPinSetting, SpecialRooms } from './specialRooms.js';
import { SettingsLock } from './settingsLock.js';
import { Whiteboards } from './whiteboard.js';
import { Students } from './students.js';
import { TokenSigner } from './tokens.js';

// The application's page origins: the shell's custom scheme, the Windows web view's pseudo-host and the dev server.
export const APPLICATION_ORIGINS = ['tovanta://localhost', 'http://orvel.localhost', 'http://localhost:5173'];

export interface StandinOptions {
  port?: number; // 0 or absent: a free port
  dbPath?: string; // absent: in memory
  seed?: boolean | SeedOptions; // the demo school and teacher; default true
  clock?: Clock;
  origins?: string[];
  demoAccessPin?: string; // absent: TOVANTA_STANDIN_DEMO_ACCESS_PIN, else "DEMOACCESS"
}

export interface StandinControl {
  readonly state: Control;
  failNext: Control['failNext'];
  setTokenReplies: Control['setTokenReplies'];
  setHeartbeat: Control['setHeartbeat'];
  setIngest: Control['setIngest'];
  setJoinBusy: Control['setJoinBusy'];
  dropNextReplies: Control['dropNextReplies'];
  setRosterMode: Control['setRosterMode'];
  setRecoveryTokens: Control['setRecoveryTokens'];
  runtimeStateReports: Control['runtimeStateReports'];
  pathFailureReports: Control['pathFailureReports'];
  // A service restart: sockets drop and rooms are forgotten; accounts and recovery tokens stay.
  restartForgettingRooms(): void;
  // Lets the quizzes act on the clock now (their end times), instead of at the next second.
  tickQuizzes(): void;
  // Lets the polls act on the clock now (their deadlines).
  tickPolls(): void;
  orderVerbose(roomCode: string, order: Record<string, unknown>): boolean;
  roomSnapshot(roomCode: string): Record<string, unknown> | null;
  push(clientId: string, envelope: Record<string, unknown>): boolean;
  dropClient(clientId: string): boolean;
  connectedClients(): string[];
  relayedKicks(): Record<string, unknown>[];
  relayedIceCandidates(): Record<string, unknown>[];
  screenShareReports(): Record<string, unknown>[];
  // Whether a student session exists for these public facts (school, grade, class, number, name).
  holdsStudentSession(facts: Record<string, unknown>): boolean;
  // A special-room account stops accepting its PIN (by id or display name); true when one was found.
  deactivateSpecialRoom(idOrName: string | number): boolean;
  // Every class preset as stored, with its teacher's id.
  classPresets(): Record<string, unknown>[];
  // The school roster's entries as stored, oldest first.
  rosterStudents(): Record<string, unknown>[];
  // A placement restriction between two students of the school with this code (added to its roster when missing).
  addRestriction: Roster['addRestriction'];
  // The whiteboards' device grants as stored, oldest first (without their tokens).
  whiteboardGrants(): Record<string, unknown>[];
  // Sets a school's settings password (null removes it); false when no school has that code.
  setSettingsPassword(neisSchoolCode: string, password: string | null): boolean;
  // The release channel offers this manifest and its files; null goes back to naming the running version.
  offerRelease(offer: ReleaseOffer | null): void;
  // The release files downloaded so far, by name.
  releaseDownloads(): string[];
  // The release host's notes of a version ("/archive/v<version>.json"); null answers 404 for it.
  setReleaseNotes(version: string, notes: Record<string, unknown> | null): void;
  // Device setup: the enrolled devices, a command queued for one (its id), a command's state, a revoked secret, and
  // a token for the operator socket.
  setupDevices(): SetupDeviceView[];
  queueSetupCommand: DeviceSetup['queueCommand'];
  setupCommand(commandId: string): SetupCommandView | null;
  // The administrator confirmation codes issued to devices, oldest first.
  setupConfirmations(): { deviceId: string; code: string; expiresAt: string }[];
  revokeSetupDevice(deviceId: string): boolean;
  setupOperatorToken(): string;
  // Every row of every table, by table name, for tests that look for a value anywhere in the service's store.
  databaseRows(): Record<string, Record<string, unknown>[]>;
}

export interface Standin {
  url: string; // http://127.0.0.1:port
  socketUrl: string;
  // The administrator console's socket of device setup; add "?token=" and a token from the control.
  setupOperatorSocketUrl: string;
  control: StandinControl;
  stats: Stats;
  legal: Legal;
  close(): Promise<void>;
}

export async function startStandin(options: StandinOptions = {}): Promise<Standin> {
  const clock = options.clock ?? systemClock;
  if (options.dbPath && options.dbPath !== ':memory:') mkdirSync(dirname(options.dbPath), { recursive: true });
  const db = openDb(options.dbPath ?? ':memory:');
  if (options.seed !== false) seedDemo(db, typeof options.seed === 'object' ? options.seed : {});
  const control = new Control();
  const stats = new Stats();
  const signer = new TokenSigner(tokenSecret(db));
  const leases = new Leases(db, clock, () => control.leaseLifetimeSeconds);
  const accounts = new Accounts(db, clock, control, signer, leases);
  let url = '';
  const students = new Students(db, clock, accounts, () => url);
  const specialRooms = new SpecialRooms(
    db,
    clock,
    accounts,
    students,
    (options.demoAccessPin ?? demoAccessPinSetting()).trim().toUpperCase(),
  );
  const classBinding = new ClassBinding(db, clock, accounts);
  const sharedUrls = new SharedUrls(db, clock, accounts, options.seed !== false);
  const roster = new Roster(db, clock, accounts);
  const settingsLock = new SettingsLock(db, clock, accounts);
  const hub = new SocketHub({ accounts, students, control, stats, clock, db });
  const whiteboards = new Whiteboards(db, clock, accounts, () => hub.openRooms());
  const origins = new Set(options.origins ?? APPLICATION_ORIGINS);
  const legal = new Legal(clock);
  const releases = new Releases();
  const deviceSetup = new DeviceSetup(db, clock);
  const handler = createHttpHandler({
    accounts,
    students,
    schools: new SchoolDirectory(clock),
    control,
    stats,
    origins,
    checkRoomCode: (code, caller, address) => hub.checkRoomCode(code, caller, address),
    legal,
    specialRooms,
    classBinding,
    sharedUrls,
    releases,
    deviceSetup,
    settingsLock,
    roster,
    favoriteApps: new FavoriteApps(db, clock, accounts),
    whiteboards,
    preclass: new Preclass(signer, clock, students, () => hub.openRooms()),
  });
  const server = createServer((request, response) => void handler(request, response));
  // Browsers send their page's origin with the upgrade: a page of any other origin may not use the socket. The
  // device-setup operator socket is for tests' console pages; its token is its admission instead.
  const fromApplication = ({ origin }: { origin?: string }) => !origin || origins.has(origin);
  const sockets = new WebSocketServer({ noServer: true, verifyClient: fromApplication, maxPayload: MAX_FRAME_BYTES });
  sockets.on('connection', (ws, request) => hub.accept(ws, request.socket.remoteAddress ?? ''));
  const setupSockets = new WebSocketServer({ noServer: true, verifyClient: fromApplication, maxPayload: 64 * 1024 });
  setupSockets.on('connection', (ws) => deviceSetup.acceptDevice(ws));
  const operatorSockets = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  operatorSockets.on('connection', (ws, request) => deviceSetup.acceptOperator(ws, request));
  server.on('upgrade', (request, socket, head) => {
    const pathname = new URL(request.url ?? '/', 'http://standin.invalid').pathname;
    const setupPath = routePath(pathname);
    const target =
      pathname === SOCKET_PATH
        ? sockets
        : setupPath === SETUP_DEVICE_SOCKET_PATH
          ? setupSockets
          : setupPath === SETUP_OPERATOR_SOCKET_PATH
            ? operatorSockets
            : null;
    if (!target) {
      socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
      return;
    }
    target.handleUpgrade(request, socket, head, (ws) => target.emit('connection', ws, request));
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  url = `http://127.0.0.1:${port}`;

  let closing: Promise<void> | null = null;
  return {
    url,
    socketUrl: `ws://127.0.0.1:${port}${SOCKET_PATH}`,
    setupOperatorSocketUrl: `ws://127.0.0.1:${port}/api/v1/license${SETUP_OPERATOR_SOCKET_PATH}`,
    stats,
    legal,
    control: {
      state: control,
      failNext: control.failNext.bind(control),
      setTokenReplies: control.setTokenReplies.bind(control),
      setHeartbeat: control.setHeartbeat.bind(control),
      setIngest: control.setIngest.bind(control),
      setJoinBusy: control.setJoinBusy.bind(control),
      dropNextReplies: control.dropNextReplies.bind(control),
      setRosterMode: control.setRosterMode.bind(control),
      setRecoveryTokens: control.setRecoveryTokens.bind(control),
      runtimeStateReports: control.runtimeStateReports.bind(control),
      pathFailureReports: control.pathFailureReports.bind(control),
      restartForgettingRooms: () => hub.forgetRooms(),
      tickQuizzes: () => hub.tickQuizzes(),
      tickPolls: () => hub.tickPolls(),
      orderVerbose: (roomCode, order) => hub.orderVerbose(roomCode, order),
      roomSnapshot: (roomCode) => hub.roomSnapshot(roomCode),
      push: (clientId, envelope) => hub.push(clientId, envelope),
      dropClient: (clientId) => hub.dropClient(clientId),
      connectedClients: () => hub.connectedClients(),
      relayedKicks: () => hub.relayedKicks(),
      relayedIceCandidates: () => hub.relayedIceCandidates(),
      screenShareReports: () => hub.screenShareReports(),
      holdsStudentSession: (facts: Record<string, unknown>) => students.holdsSessionFor(facts),
      deactivateSpecialRoom: (idOrName) => specialRooms.deactivate(idOrName),
      classPresets: () => classBinding.allPresets(),
      rosterStudents: () => roster.all(),
      addRestriction: roster.addRestriction.bind(roster),
      whiteboardGrants: () => whiteboards.all(),
      setSettingsPassword: (code, password) => settingsLock.setPassword(code, password),
      offerRelease: (offer) => releases.setOffer(offer),
      releaseDownloads: () => [...releases.downloads],
      setReleaseNotes: (version, notes) => releases.setNotes(version, notes),
      setupDevices: () => deviceSetup.devices(),
      queueSetupCommand: (deviceId, commandType, options) => deviceSetup.queueCommand(deviceId, commandType, options),
      setupCommand: (commandId) => deviceSetup.command(commandId),
      setupConfirmations: () => deviceSetup.issuedConfirmations(),
      revokeSetupDevice: (deviceId) => deviceSetup.revoke(deviceId),
      setupOperatorToken: () => deviceSetup.operatorToken(),
      databaseRows: () => databaseRows(db),
    },
    close() {
      closing ??= new Promise<void>((resolve) => {
        hub.closeAll();
        deviceSetup.closeAll();
        releases.close();
        sockets.close();
        setupSockets.close();
        operatorSockets.close();
        server.closeAllConnections();
        server.close(() => {
          db.close();
          resolve();
        });
      });
      return closing;
    },
  };
}

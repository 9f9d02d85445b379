// `InitialSetupClient`: enrols a classroom machine with the classroom service before anyone signs in, reports its
// presence, and takes the administrator console's commands, over a data channel the console opens through the setup
// socket or by polling the service. Each command is claimed, written down as a receipt before it runs, run once by
// the first-run screen's executor, and acknowledged until the service has the result, across crashes too.
//
// One page thread. At most one client is the process's foreground client; a new one stops the old. Every step
// re-checks after each wait that its client is still running in the foreground, so a stopped client never reports
// anything late. Requests and receipt writes of the process run one after another, and so do executions.
import {
  errorMessage,
  isRecord,
  isRevokedSecret,
  readRecoveryRequired,
  SetupErrorCode,
  type RecoveryProof,
} from './setupErrors';
import { SetupOperatorLink } from './setupOperatorLink';
import {
  BACKOFF_MAX_MS,
  COMMAND_TYPES,
  isCommandId,
  POLL_CONNECTED_MS,
  POLL_FIRST_MS,
  PRESENCE_INTERVAL_MS,
  QUIT_PRESENCE_LIMIT_MS,
  RETRY_FIRST_MS,
  RUNNABLE_STATES,
  SetupRequests,
  type CommandExecutor,
  type InitialSetupDeps,
  type PresenceState,
  type SetupChannelLike,
  type SetupCodeListener,
  type SetupCommand,
  type SetupDeviceState,
  type SetupProcess,
  type SetupSchool,
  type SetupTransport,
} from './setupRequests';
import {
  CREDENTIALS_KEY,
  readCredentials,
  readReceipts,
  writeCredentials,
  writeReceipt,
  type SetupCredentials,
  type SetupReceipt,
  type SetupResult,
} from './setupStore';

const TAG = '[InitialSetup]';
const backoff = (ms: number) => Math.min(BACKOFF_MAX_MS, ms * 2);

export class InitialSetupClient {
  private readonly requests: SetupRequests;
  private stopped = true;
  private running = false;
  private stableId: string | null = null;
  private credentials: SetupCredentials | null = null;
  private waits = new Set<() => void>();
  private timers = new Map<string, unknown>();
  private pollDueAt: number | null = null;
  private pollInterval = POLL_FIRST_MS;
  private receiptRetry = RETRY_FIRST_MS;
  private readonly link: SetupOperatorLink;
  private presenceBusy = false;
  private presenceAgain = false;
  private polling = false;
  private reenrolling = false;
  private recovering = false;
  private flushing: Promise<void> | null = null;
  private loggedProofs = new Set<RecoveryProof>();
  private unsubscribe: (() => void) | null = null;
  private wasActive = false;

  constructor(
    private readonly deps: InitialSetupDeps,
    private readonly process: SetupProcess,
    private readonly state: SetupDeviceState,
    private readonly school: SetupSchool,
    private readonly executor: CommandExecutor,
    private readonly onSetupCode: SetupCodeListener,
  ) {
    this.requests = new SetupRequests(deps, process);
    this.link = new SetupOperatorLink(deps, {
      live: () => this.live(),
      credentials: () => this.credentials,
      later: (name, ms, job) => this.later(name, ms, job),
      cancel: (name) => this.cancel(name),
      poll: () => void this.poll(),
      socketOpened: () => {
        this.pollInterval = POLL_FIRST_MS;
      },
      socketClosed: () => this.schedulePoll(this.pollInterval),
      execute: (commandId, channel) => void this.execute(commandId, channel),
    });
  }

  // ---- lifecycle

  async start(): Promise<void> {
    if (!this.deps.isShell() || this.process.quitting || !this.stopped) return;
    const previous = this.process.foreground;
    if (previous && previous !== this) previous.stop();
    this.process.foreground = this;
    this.process.school = this.school;
    this.stopped = false;
    this.wasActive = this.deps.activity.isActive();
    this.unsubscribe?.();
    this.unsubscribe = this.deps.activity.subscribe((active) => this.onActivity(active));
    if (await this.enrollWithRetry()) await this.run();
  }

  isRunning(): boolean {
    return this.running && this.live();
  }

  stop(reason: PresenceState = 'BACKGROUND'): void {
    this.halt(!this.process.quitting ? reason : null);
  }

  // Stops without a presence report; the quit hook reports "OFFLINE" itself.
  stopSilently(): void {
    this.halt(null);
  }

  private halt(report: PresenceState | null): void {
    const wasRunning = this.running && !this.stopped;
    const foreground = this.process.foreground === this;
    this.stopped = true;
    this.running = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    for (const handle of this.timers.values()) this.deps.timers.clearTimeout(handle);
    this.timers.clear();
    this.pollDueAt = null;
    for (const wake of [...this.waits]) wake();
    this.waits.clear();
    this.link.close();
    const credentials = this.credentials;
    if (report && wasRunning && foreground && credentials && !this.process.quitting) {
      void this.requests
        .presence(report, credentials)
        .catch((error: unknown) => this.deps.log.warn(`${TAG} presence report failed:`, errorMessage(error)));
    }
  }

  private live(): boolean {
    return !this.stopped && this.process.foreground === this;
  }

  private active(): boolean {
    return this.deps.activity.isActive();
  }

  // A wait that `stop` ends at once; resolves with whether the client is still live.
  private wait(ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const wake = () => {
        this.deps.timers.clearTimeout(handle);
        this.waits.delete(wake);
        resolve(this.live());
      };
      const handle = this.deps.timers.setTimeout(wake, ms);
      this.waits.add(wake);
    });
  }

  private later(name: string, ms: number, job: () => void): void {
    const previous = this.timers.get(name);
    if (previous !== undefined) this.deps.timers.clearTimeout(previous);
    this.timers.set(
      name,
      this.deps.timers.setTimeout(() => {
        this.timers.delete(name);
        if (this.live()) job();
      }, ms),
    );
  }
  private cancel(name: string): void {
    const handle = this.timers.get(name);
    if (handle !== undefined) this.deps.timers.clearTimeout(handle);
    this.timers.delete(name);
  }

  // ---- identity and enrolment

  private async stableDeviceId(): Promise<string> {
    if (this.stableId) return this.stableId;
    const stored = await readCredentials(this.deps.storage);
    if (stored) return (this.stableId = stored.stableDeviceId);
    try {
      const hardware = await this.deps.hardwareId();
      if (typeof hardware === 'string' && hardware.trim()) return (this.stableId = hardware.trim());
    } catch (error) {
      this.deps.log.warn(`${TAG} hardware identifier unavailable:`, errorMessage(error));
    }
    return (this.stableId = this.deps.appDeviceId());
  }

  private async enrollOnce(registrationCode?: string): Promise<void> {
    const stored = await readCredentials(this.deps.storage);
    const stableDeviceId = await this.stableDeviceId();
    const profile = await this.requests.profile(stableDeviceId);
    const record: Record<string, unknown> = { stableDeviceId };
    if (stored) record.existingSecret = stored.deviceSecret;
    if (registrationCode !== undefined) record.registrationCode = registrationCode;
    const reply = await this.requests.send(
      'POST',
      '/setup/devices/enroll',
      { ...record, platform: 'ORVEL', ...profile },
      null,
    );
    if (!this.live()) return;
    const body = isRecord(reply) ? reply : {};
    const device = isRecord(body.device) ? body.device : {};
    const setupCode = typeof device.setupCode === 'string' ? device.setupCode : '';
    const deviceSecret =
      typeof body.deviceSecret === 'string' && body.deviceSecret ? body.deviceSecret : stored?.deviceSecret;
    if (!setupCode || !deviceSecret) throw new Error(SetupErrorCode.credentialsMissing);
    const credentials = { stableDeviceId, setupCode, deviceSecret };
    await this.requests.write(() => writeCredentials(this.deps.storage, credentials));
    if (!this.live()) return;
    this.credentials = credentials;
    this.onSetupCode(setupCode, { recoveryRequired: false });
  }

  // Resolves with whether the client is enrolled and still live.
  private async enrollWithRetry(): Promise<boolean> {
    let delay = RETRY_FIRST_MS;
    while (this.live()) {
      try {
        await this.enrollOnce();
        return this.live();
      } catch (error) {
        if (!this.live()) return false;
        const recovery = readRecoveryRequired(error);
        if (recovery) {
          this.onSetupCode('', { recoveryRequired: true, recovery });
          if (!this.loggedProofs.has(recovery.proof)) {
            this.loggedProofs.add(recovery.proof);
            this.deps.log.warn('INITIAL_SETUP_ENROLLMENT_RECOVERY_REQUIRED', { proof: recovery.proof });
          }
          if (recovery.proof !== 'unknown') return false;
        } else {
          this.deps.log.warn(`${TAG} enrollment failed; retrying`, errorMessage(error));
        }
      }
      if (!(await this.wait(delay))) return false;
      delay = backoff(delay);
    }
    return false;
  }

  // ---- running

  private async run(): Promise<void> {
    if (!this.live() || this.running) return;
    this.running = true;
    this.credentials ??= await readCredentials(this.deps.storage);
    if (!this.live()) return;
    await this.flushReceipts();
    if (!this.live()) return;
    void this.reportPresence();
    void this.poll();
    this.link.connectSocket();
    this.presenceTick();
  }

  private presenceTick(): void {
    this.later('presence', PRESENCE_INTERVAL_MS, () => {
      void this.reportPresence();
      this.presenceTick();
    });
  }

  private onActivity(active: boolean): void {
    if (!this.live() || active === this.wasActive) return;
    this.wasActive = active;
    if (!this.running) return;
    void this.reportPresence();
    if (active) {
      this.pollInterval = POLL_FIRST_MS;
      void this.poll();
      this.link.connectSocket();
    }
  }

  private async reportPresence(): Promise<void> {
    if (this.presenceBusy) {
      this.presenceAgain = true;
      return;
    }
    this.presenceBusy = true;
    try {
      do {
        this.presenceAgain = false;
        const credentials = this.credentials;
        if (!this.live() || !credentials) return;
        await this.requests.presence(this.active() ? this.state : 'BACKGROUND', credentials);
      } while (this.presenceAgain && this.live());
    } catch (error) {
      if (!this.live()) return;
      if (isRevokedSecret(error)) void this.reenroll();
      else this.deps.log.warn(`${TAG} presence report failed:`, errorMessage(error));
    } finally {
      this.presenceBusy = false;
    }
  }

  // The service no longer knows the secret: enrol again under the same stable id, then run again.
  private async reenroll(): Promise<void> {
    if (this.reenrolling || !this.live()) return;
    this.reenrolling = true;
    try {
      this.credentials = null;
      this.running = false;
      await this.requests.write(() => this.deps.storage.removeItem(CREDENTIALS_KEY));
      this.link.closeSocket();
      if (await this.enrollWithRetry()) await this.run();
    } finally {
      this.reenrolling = false;
    }
  }

  // ---- polling

  private schedulePoll(ms: number): void {
    const at = this.deps.timers.now() + ms;
    if (this.pollDueAt !== null && this.pollDueAt <= at && this.timers.has('poll')) return;
    this.pollDueAt = at;
    this.later('poll', ms, () => {
      this.pollDueAt = null;
      void this.poll();
    });
  }

  private async poll(): Promise<void> {
    if (this.polling || !this.live() || !this.active() || !this.credentials) return;
    this.polling = true;
    let found = false;
    let failed = false;
    try {
      await this.flushReceipts();
      const credentials = this.credentials;
      if (!this.live() || !credentials) return;
      const reply = await this.requests.send('GET', '/setup/devices/commands/pending', undefined, credentials);
      if (!this.live()) return;
      const body = isRecord(reply) ? reply.commands : reply;
      const pending = Array.isArray(body) ? body : [];
      found = pending.length > 0;
      for (const entry of pending) {
        const commandId = isRecord(entry) ? entry.commandId : entry;
        await this.execute(commandId, null);
        if (!this.live()) return;
      }
    } catch (error) {
      if (!this.live()) return;
      failed = true;
      if (isRevokedSecret(error)) void this.reenroll();
      else this.deps.log.warn(`${TAG} command poll failed:`, errorMessage(error));
    } finally {
      this.polling = false;
    }
    if (!this.live()) return;
    // The wait before the next poll is the interval this poll ran under; the interval itself moves for the one after.
    const delay = this.link.socketOpen() ? POLL_CONNECTED_MS : this.pollInterval;
    this.pollInterval = !failed && (this.link.socketOpen() || found) ? POLL_FIRST_MS : backoff(this.pollInterval);
    this.schedulePoll(found && !this.link.socketOpen() ? POLL_FIRST_MS : delay);
  }

  // ---- receipts

  private async flushReceipts(): Promise<void> {
    this.flushing ??= this.flushOnce().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  private async flushOnce(): Promise<void> {
    const credentials = this.credentials;
    if (!this.live() || !credentials) return;
    let receipts: SetupReceipt[];
    try {
      receipts = await this.requests.write(() => readReceipts(this.deps.storage));
    } catch (error) {
      this.deps.log.warn(`${TAG} receipts unreadable:`, errorMessage(error));
      return;
    }
    let allDone = true;
    for (const receipt of receipts) {
      if (!this.live()) return;
      if (receipt.acknowledged || receipt.deviceId !== credentials.stableDeviceId) continue;
      // Still running, perhaps under a client stopped meanwhile: its result comes with a later flush.
      if (this.process.executing.has(receipt.commandId)) {
        allDone = false;
        continue;
      }
      if (!(await this.acknowledge(receipt, credentials))) allDone = false;
    }
    if (!this.live()) return;
    if (allDone) this.receiptRetry = RETRY_FIRST_MS;
    else this.scheduleReceiptRetry();
  }

  private scheduleReceiptRetry(): void {
    const delay = this.receiptRetry;
    this.receiptRetry = backoff(this.receiptRetry);
    this.later('receipts', delay, () => void this.flushReceipts());
  }

  // Sends one receipt's result and marks it acknowledged; resolves with whether the service took it.
  private async acknowledge(receipt: SetupReceipt, credentials: SetupCredentials): Promise<boolean> {
    try {
      await this.requests.send(
        'POST',
        `/setup/devices/commands/${receipt.commandId}/ack`,
        { ...receipt.result, executionToken: receipt.executionToken },
        credentials,
      );
    } catch (error) {
      this.deps.log.warn(`${TAG} acknowledgement failed:`, errorMessage(error));
      return false;
    }
    await this.requests.write(() => writeReceipt(this.deps.storage, { ...receipt, acknowledged: true }));
    return true;
  }

  // ---- executing a command

  // Never rejects: a failure is logged, and a receipt already written is acknowledged by a later flush.
  private execute(commandId: unknown, channel: SetupChannelLike | null): Promise<void> {
    return this.process
      .executions(() => this.executeNow(commandId, channel))
      .catch((error: unknown) => {
        if (this.live()) this.deps.log.warn(`${TAG} command execution failed:`, errorMessage(error));
      });
  }

  private async executeNow(commandId: unknown, channel: SetupChannelLike | null): Promise<void> {
    const credentials = this.credentials;
    if (!this.live() || !credentials || !this.active() || !isCommandId(commandId)) return;
    const deviceId = credentials.stableDeviceId;
    const receipts = await this.requests.write(() => readReceipts(this.deps.storage));
    if (!this.live()) return;
    if (receipts.some((receipt) => receipt.commandId === commandId && receipt.deviceId === deviceId)) {
      await this.flushReceipts();
      return;
    }
    this.process.executing.add(commandId);
    try {
      const transport: SetupTransport = channel ? 'DATA_CHANNEL' : 'SERVER_FALLBACK';
      const claim = await this.requests.send(
        'POST',
        `/setup/devices/commands/${commandId}/claim`,
        { state: this.state, transport },
        credentials,
      );
      const body = isRecord(claim) ? claim : {};
      const command = isRecord(body.command) ? (body.command as SetupCommand) : null;
      const executionToken = typeof body.executionToken === 'string' ? body.executionToken : '';
      if (!command || !executionToken) return;
      // Written before running: a crash from here on is acknowledged as an unknown outcome.
      let receipt: SetupReceipt = {
        commandId,
        deviceId,
        executionToken,
        acknowledged: false,
        result: { status: 'FAILED', error: 'execution_outcome_unknown' },
      };
      await this.requests.write(() => writeReceipt(this.deps.storage, receipt));
      const result = this.checkCommand(command, commandId, deviceId)
        ? await this.runExecutor(command)
        : { status: 'FAILED', error: SetupErrorCode.executionStateChanged };
      receipt = { ...receipt, result };
      await this.requests.write(() => writeReceipt(this.deps.storage, receipt));
      // A client stopped meanwhile leaves the acknowledgement to its next run's flush.
      if (!this.live()) return;
      try {
        await this.requests.send(
          'POST',
          `/setup/devices/commands/${commandId}/ack`,
          { ...result, executionToken },
          credentials,
        );
        await this.requests.write(() => writeReceipt(this.deps.storage, { ...receipt, acknowledged: true }));
        this.receiptRetry = RETRY_FIRST_MS;
      } catch (error) {
        this.deps.log.warn(`${TAG} command result retained for acknowledgement retry`, errorMessage(error));
        if (this.live()) this.scheduleReceiptRetry();
      }
      if (this.live() && channel && channel.readyState === 'open') {
        channel.send(JSON.stringify({ type: 'command-ack', commandId, ...result }));
      }
    } catch (error) {
      if (this.live()) this.deps.log.warn(`${TAG} command execution failed:`, errorMessage(error));
    } finally {
      this.process.executing.delete(commandId);
    }
  }

  private checkCommand(command: SetupCommand, commandId: string, deviceId: string): boolean {
    const expires = typeof command.expiresAt === 'string' ? Date.parse(command.expiresAt) : Number.NaN;
    return (
      command.commandId === commandId &&
      command.protocolVersion === 2 &&
      command.deviceId === deviceId &&
      (COMMAND_TYPES as readonly string[]).includes(command.commandType) &&
      isCommandId(command.commandId) &&
      expires > this.deps.timers.now() &&
      RUNNABLE_STATES.includes(this.state) &&
      (command.requiredState === undefined || command.requiredState === this.state) &&
      this.live()
    );
  }

  private async runExecutor(command: SetupCommand): Promise<SetupResult> {
    try {
      const result = await this.executor(command);
      return isRecord(result) && typeof result.status === 'string'
        ? result
        : { status: 'FAILED', error: SetupErrorCode.commandFailed };
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      return { status: 'FAILED', error: message || SetupErrorCode.commandFailed };
    }
  }

  // ---- for the first-run screen

  async submitRecoveryCode(code: string): Promise<void> {
    if (!this.live()) throw new Error(SetupErrorCode.notForeground);
    if (this.recovering) throw new Error(SetupErrorCode.recoveryInProgress);
    this.recovering = true;
    try {
      await this.enrollOnce(code);
    } finally {
      this.recovering = false;
    }
    if (this.live()) await this.run();
  }

  async requestTeacherConfirmation(): Promise<{ code: string; expiresAt: string }> {
    const credentials = this.credentials ?? (await readCredentials(this.deps.storage));
    if (!this.live() || !this.active() || !credentials) throw new Error(SetupErrorCode.notForeground);
    const reply = await this.requests.send(
      'POST',
      '/setup/devices/teacher-confirmation',
      { state: this.state },
      credentials,
    );
    const body = isRecord(reply) ? reply : {};
    return { code: String(body.code ?? ''), expiresAt: String(body.expiresAt ?? '') };
  }
}

// ---- process-wide entry points

// Before the application quits: no later start or report, the foreground client stops silently, then "OFFLINE" is
// reported within the limit.
export async function reportOfflineBeforeQuit(deps: InitialSetupDeps, process: SetupProcess): Promise<void> {
  process.quitting = true;
  process.foreground?.stopSilently();
  const report = (async () => {
    const credentials = await readCredentials(deps.storage);
    if (credentials) await new SetupRequests(deps, process).presence('OFFLINE', credentials);
  })();
  let timer: unknown;
  const limit = new Promise<'timeout'>((resolve) => {
    timer = deps.timers.setTimeout(() => resolve('timeout'), QUIT_PRESENCE_LIMIT_MS);
  });
  try {
    const outcome = await Promise.race([report.then(() => 'done' as const), limit]);
    if (outcome === 'timeout') {
      deps.log.warn(`${TAG} offline presence report did not complete before quit`, SetupErrorCode.quitTimeout);
    }
  } catch (error) {
    deps.log.warn(`${TAG} offline presence report failed:`, errorMessage(error));
  } finally {
    deps.timers.clearTimeout(timer);
  }
}

// A presence state reported outside the first-run screens (a class entered); nothing without credentials.
export async function reportPresenceState(
  deps: InitialSetupDeps,
  process: SetupProcess,
  state: PresenceState,
): Promise<void> {
  if (process.quitting) return;
  const credentials = await readCredentials(deps.storage);
  if (credentials) await new SetupRequests(deps, process).presence(state, credentials);
}

// The sign-in flow of the in-app browser: on the messages of the page scripts it starts the recorder, offers to save
// a recorded sign-in or to repeat a stored one, asks for the vault PIN in the application's own dialog and then saves
// or hands the replayer the session and password. Pages are not trusted: an answer counts only from the tab and host
// the offer was made to, a recording only for the host that sent it, and a password goes only to its own site.
import {
  pinTheme,
  toastTheme,
  type PinMode,
  type PinTheme,
  type PromptColors,
  type ToastTheme,
  type ToastType,
} from '../prompts/prompts';
import { isSessionComplete, type RecordedSession } from '../scripts';
import { credentialDomainOf } from '../../services/vault/credentialDomain';
import { linkSignInDelayMs, linkSignInSession, type LinkSignIn } from './linkSignIn';

const TAG = '[BrowserCore]';

export const FORM_DETECTED = '__LOGIN_FORM_DETECTED__';
export const RECORDING_COMPLETE = '__ACTION_RECORDING_COMPLETE__';
export const TOAST_ACTION = '__TOAST_ACTION__';
export const PIN_ACTION = '__PIN_ACTION__';

export const ACTION_USERNAME = '자동 로그인 동작';
export const ACTION_TOAST_USERNAME = '입력 및 선택 동작';
export const PIN_TEXTS = {
  setupFailed: 'PIN 설정에 실패했습니다',
  lockedOut: '너무 많이 실패했습니다',
  wrong: 'PIN이 올바르지 않습니다',
} as const;
const TOAST_AGAIN_AFTER_NAVIGATION_MS = 500;

export type FlowMessage = { type: string; source?: unknown } & Record<string, unknown>;

interface StoredCredential {
  url: string;
  username: string;
  loginType: string | null;
  encryptedSession: string | null;
}

/** The credential vault as the flow uses it: in the main window the page's vault itself, in the browser window its
 * calls over the bridge (so the session questions may answer later). */
export interface FlowVault {
  getCredentialForUrl(url: string): Promise<StoredCredential | null>;
  saveActionBasedCredential(url: string, session: never, sharedUrlId: null): Promise<boolean>;
  isPinSet(): Promise<boolean>;
  isSessionUnlocked(): boolean | Promise<boolean>;
  getSessionPin(): string | null | Promise<string | null>;
  setPin(pin: string): Promise<boolean>;
  verifyPin(pin: string): Promise<{ success: boolean; locked?: boolean }>;
  decryptActionSession(
    record: { encryptedSession: string | null },
    pin?: string,
  ): Promise<{ session: unknown; password: string } | null>;
  lockSession(): Promise<void>;
}

/** What the flow asks of the tab service. */
export interface FlowTabService {
  injectActionRecorder(tabId: string): Promise<boolean>;
  stopActionRecording(tabId: string): Promise<unknown>;
  injectActionReplayer(tabId: string, sessionJson: string, password: string, allowedDomain: string): Promise<unknown>;
  showToast(tabId: string, toastType: ToastType, domain: string, username: string, theme: ToastTheme): Promise<unknown>;
  showPinModal(tabId: string, mode: PinMode, errorMessage: string, theme: PinTheme): Promise<unknown>;
  currentUrl(tabId: string): Promise<string | null>;
}

export interface AutoLoginFlowDeps {
  service: FlowTabService;
  vault: FlowVault;
  // Runs `fn` once after `ms`, unless the browser is gone by then.
  after(ms: number, fn: () => void): void;
  colors(): PromptColors;
  isDisabled(): boolean;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

type Offer =
  | { actionType: 'save'; tabId: string; url: string; host: string; username: string; recordedSession: unknown }
  | {
      actionType: 'autofill';
      tabId: string;
      url: string;
      host: string;
      username: string;
      loginType: string | null;
      encryptedSession: string;
    };

export type PinAnswer = { action: 'cancel' } | { action: 'submit'; mode: PinMode; pin: string };

/** The host of an address, lower-case; null for anything that is not an http(s) address with a host. */
export function hostOf(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
    return parsed.hostname.toLowerCase() || null;
  } catch {
    return null;
  }
}

function actionTypes(session: unknown): string[] {
  const actions = (session as { actions?: unknown } | null)?.actions;
  return Array.isArray(actions) ? actions.map((action) => String((action as { type?: unknown })?.type)) : [];
}

export class AutoLoginFlow {
  private offer: Offer | null = null;
  private readonly recording = new Set<string>();
  private readonly stoppedByBrowser = new Set<string>();
  // Tabs opened for a shared link with sign-in settings, until the sign-in form shows on the link's sign-in page.
  private readonly linkSignIns = new Map<string, LinkSignIn>();

  constructor(private readonly deps: AutoLoginFlowDeps) {}

  get pendingOffer(): Readonly<Offer> | null {
    return this.offer;
  }

  isRecording(tabId: string): boolean {
    return this.recording.has(tabId);
  }

  /** A message of a page script; false when it is not one of the flow's. */
  handle(tabId: string, message: FlowMessage): boolean {
    const known = [FORM_DETECTED, RECORDING_COMPLETE, TOAST_ACTION, PIN_ACTION].includes(message.type);
    if (!known) return false;
    if (this.deps.isDisabled()) {
      this.offer = null;
      return true;
    }
    const run = (work: Promise<void>) =>
      void work.catch((error) => this.deps.log.error(TAG, 'Auto-login error:', error));
    switch (message.type) {
      case FORM_DETECTED:
        run(this.formDetected(tabId, message));
        break;
      case RECORDING_COMPLETE:
        this.recordingComplete(tabId, message);
        break;
      case TOAST_ACTION:
        run(this.toastAnswered(tabId, message));
        break;
      // PIN answers come only from the application's own dialog (`answerPin`): a page could read or forge them.
      case PIN_ACTION:
        break;
    }
    return true;
  }

  /** The tab showed another page: a pending offer's card is shown there again, since a sign-in leaves its page. */
  navigated(tabId: string): void {
    const offer = this.offer;
    if (!offer || offer.tabId !== tabId || this.deps.isDisabled()) return;
    this.deps.after(TOAST_AGAIN_AFTER_NAVIGATION_MS, () => {
      if (this.offer !== offer) return;
      this.toast(offer.tabId, offer.actionType, offer.host, offer.username);
    });
  }

  /** The tab was opened at a shared link's sign-in page: the first sign-in form detected there signs in once with
   * the link's settings instead of offering a stored sign-in. */
  armLinkSignIn(tabId: string, signIn: LinkSignIn): void {
    this.linkSignIns.set(tabId, signIn);
  }

  tabClosed(tabId: string): void {
    this.linkSignIns.delete(tabId);
    this.recording.delete(tabId);
    this.stoppedByBrowser.delete(tabId);
    if (this.offer?.tabId === tabId) this.offer = null;
  }

  // ---- steps

  private startRecorder(tabId: string): void {
    if (this.recording.has(tabId)) return;
    this.recording.add(tabId);
    this.deps.service.injectActionRecorder(tabId).then(
      (ok) => {
        if (!ok) this.recording.delete(tabId);
      },
      () => this.recording.delete(tabId),
    );
  }

  private async formDetected(tabId: string, message: FlowMessage): Promise<void> {
    const source = typeof message.source === 'string' ? message.source : null;
    const host = hostOf(source);
    const linkSignIn = this.linkSignIns.get(tabId);
    const session = linkSignIn && linkSignInSession(linkSignIn);
    // The shell stamps the sender's address: the password goes only to the origin of the link's sign-in page.
    if (linkSignIn && session && source && host && credentialDomainOf(source) === credentialDomainOf(session.url)) {
      this.linkSignIns.delete(tabId);
      this.deps.after(linkSignInDelayMs(linkSignIn.timing), () => {
        void this.replayLinkSignIn(tabId, session, linkSignIn.password ?? '').catch((error) =>
          this.deps.log.error(TAG, 'Link sign-in error:', error instanceof Error ? error.message : error),
        );
      });
      return;
    }
    this.startRecorder(tabId);
    if (!source || !host) return;
    const credential = await this.deps.vault.getCredentialForUrl(source);
    if (this.deps.isDisabled()) return;
    if (this.offer?.actionType === 'save' && this.offer.tabId === tabId) return;
    const stored =
      credential?.loginType === 'action_based' &&
      credential.encryptedSession &&
      credential.url.toLowerCase() === credentialDomainOf(source);
    if (credential && stored) {
      this.offer = {
        actionType: 'autofill',
        tabId,
        url: source,
        host,
        username: credential.username,
        loginType: credential.loginType,
        encryptedSession: credential.encryptedSession!,
      };
      this.toast(tabId, 'autofill', host, credential.username);
      return;
    }
    this.startRecorder(tabId);
  }

  private recordingComplete(tabId: string, message: FlowMessage): void {
    this.recording.delete(tabId);
    if (this.stoppedByBrowser.delete(tabId)) return;
    const session = message.session;
    if (!isSessionComplete(session)) {
      this.deps.log.log(TAG, 'Ignoring incomplete v2 auto-login session:', actionTypes(session));
      return;
    }
    const source = typeof message.source === 'string' ? message.source : null;
    const host = hostOf(source);
    const claimed = (session as { domain?: unknown }).domain;
    if (!source || !host || typeof claimed !== 'string' || claimed.toLowerCase() !== host) {
      this.deps.log.warn(TAG, 'Ignoring a recording for another host than its page:', host);
      return;
    }
    this.offer = { actionType: 'save', tabId, url: source, host, username: ACTION_USERNAME, recordedSession: session };
    this.toast(tabId, 'save', host, ACTION_TOAST_USERNAME);
  }

  private async toastAnswered(tabId: string, message: FlowMessage): Promise<void> {
    const offer = this.offer;
    if (!offer || offer.tabId !== tabId || hostOf(message.source) !== offer.host) return;
    if (message.action === 'cancel') {
      this.offer = null;
      return;
    }
    if (message.action !== 'confirm') return;
    const { vault } = this.deps;
    if (!(await vault.isPinSet())) return this.askPin(tabId, 'setup', '');
    if (!(await vault.isSessionUnlocked())) return this.askPin(tabId, 'verify', '');
    const type = message.toastType === 'save' || message.toastType === 'autofill' ? message.toastType : undefined;
    await this.carryOut(type ?? offer.actionType);
  }

  /** The answer of the application's PIN dialog for a tab. */
  async answerPin(tabId: string, answer: PinAnswer): Promise<void> {
    if (this.deps.isDisabled()) {
      this.offer = null;
      return;
    }
    if (answer.action === 'cancel') {
      this.offer = null;
      return;
    }
    const { vault } = this.deps;
    if (answer.mode === 'setup') {
      if (!(await vault.setPin(answer.pin))) return this.askPin(tabId, 'setup', PIN_TEXTS.setupFailed);
      if (this.offer) await this.carryOut(this.offer.actionType);
      return;
    }
    const result = await vault.verifyPin(answer.pin);
    if (!result.success) return this.askPin(tabId, 'verify', result.locked ? PIN_TEXTS.lockedOut : PIN_TEXTS.wrong);
    if (this.offer) await this.carryOut(this.offer.actionType);
  }

  private async carryOut(type: ToastType): Promise<void> {
    const offer = this.offer;
    if (!offer) return;
    if (type === 'save' && offer.actionType === 'save') {
      await this.deps.vault.saveActionBasedCredential(offer.url, offer.recordedSession as never, null);
      if (this.offer === offer) this.offer = null;
      return;
    }
    if (type === 'autofill' && offer.actionType === 'autofill') await this.autofill(offer);
  }

  private async autofill(offer: Extract<Offer, { actionType: 'autofill' }>): Promise<void> {
    const { vault, service, log } = this.deps;
    const { tabId } = offer;
    try {
      const pin = (await vault.getSessionPin()) ?? undefined;
      const opened = await vault.decryptActionSession({ encryptedSession: offer.encryptedSession }, pin);
      if (!opened) {
        await vault.lockSession();
        return this.askPin(tabId, 'verify', PIN_TEXTS.wrong);
      }
      if (!isSessionComplete(opened.session, opened.password)) {
        this.offer = null;
        this.startRecorder(tabId);
        return;
      }
      // The tab may have left the site while the PIN was asked: the password goes only to the origin it belongs to
      // (the same host over http is another site).
      const current = await service.currentUrl(tabId);
      if (!current || !hostOf(current) || credentialDomainOf(current) !== credentialDomainOf(offer.url)) {
        if (this.offer === offer) this.offer = null;
        log.warn(TAG, 'Auto-login dropped: the tab left', offer.host);
        return;
      }
      if (this.recording.delete(tabId)) {
        this.stoppedByBrowser.add(tabId);
        await service.stopActionRecording(tabId);
      }
      await service.injectActionReplayer(tabId, JSON.stringify(opened.session), opened.password, offer.host);
      if (this.offer === offer) this.offer = null;
    } catch (error) {
      log.error(TAG, 'Auto-fill error:', error instanceof Error ? error.message : error);
      await vault.lockSession().catch(() => undefined);
      return this.askPin(tabId, 'verify', PIN_TEXTS.wrong);
    }
  }

  private async replayLinkSignIn(tabId: string, session: RecordedSession, password: string): Promise<void> {
    const { service, log } = this.deps;
    if (this.deps.isDisabled()) return;
    const current = await service.currentUrl(tabId);
    // The tab left the site during the wait: the password goes only to the page it was stored for.
    if (!current || !hostOf(current) || credentialDomainOf(current) !== credentialDomainOf(session.url)) {
      log.warn(TAG, 'Link sign-in dropped: the tab left', session.domain);
      return;
    }
    if (this.recording.delete(tabId)) {
      this.stoppedByBrowser.add(tabId);
      await service.stopActionRecording(tabId);
    }
    await service.injectActionReplayer(tabId, JSON.stringify(session), password, session.domain);
  }

  // ---- prompts

  private toast(tabId: string, type: ToastType, host: string, username: string): void {
    this.deps.service
      .showToast(tabId, type, host, username, toastTheme(this.deps.colors()))
      .catch((error) => this.deps.log.warn(TAG, 'Failed to show toast:', error));
  }

  private async askPin(tabId: string, mode: PinMode, error: string): Promise<void> {
    await this.deps.service.showPinModal(tabId, mode, error, pinTheme(this.deps.colors()));
  }
}

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Profile } from '../../services/auth/provider/profiles';
import type {
  CommandExecutor,
  SetupCodeListener,
  SetupCommand,
  SetupDeviceState,
  SetupSchool,
} from '../../services/deviceSetup/setupRequests';
import { InitialSetupApiError } from '../../services/deviceSetup/setupErrors';
import { FakeTimers } from '../../testing/fakeTimers';
import { SetupOverlay, type SetupClientPort, type SetupOverlayDeps } from './SetupOverlay';

afterEach(cleanup);

class FakeClient implements SetupClientPort {
  running = false;
  stops = 0;
  confirmations: ((answer: { code: string; expiresAt: string }) => void)[] = [];
  recoveryAnswers: { resolve(): void; reject(error: unknown): void }[] = [];
  submitted: string[] = [];
  constructor(
    readonly school: SetupSchool,
    readonly executor: CommandExecutor,
    readonly status: SetupCodeListener,
    private readonly failStart = false,
  ) {}
  async start() {
    this.running = true;
    if (this.failStart) throw new Error('SETUP_DEVICE_CREDENTIALS_MISSING');
  }
  stop() {
    this.running = false;
    this.stops += 1;
  }
  requestTeacherConfirmation() {
    return new Promise<{ code: string; expiresAt: string }>((resolve) => this.confirmations.push(resolve));
  }
  submitRecoveryCode(code: string) {
    this.submitted.push(code);
    return new Promise<void>((resolve, reject) => this.recoveryAnswers.push({ resolve, reject }));
  }
}

function listeners() {
  const set = new Set<() => void>();
  return {
    subscribe: (listener: () => void) => {
      set.add(listener);
      return () => set.delete(listener);
    },
    fire: () => set.forEach((listener) => listener()),
  };
}

function setup(options: { profile?: Profile; signedIn?: boolean; failStart?: boolean } = {}) {
  const timers = new FakeTimers();
  const clients: FakeClient[] = [];
  const errors: unknown[][] = [];
  let authState = { isAuthenticated: options.signedIn ?? false, profile: options.profile ?? {} };
  let inRoom = false;
  let active = true;
  const auth = listeners();
  const room = listeners();
  const activity = new Set<(active: boolean) => void>();
  const deps: SetupOverlayDeps = {
    createClient(_state, school, executor, onStatus) {
      const client = new FakeClient(school, executor, onStatus, options.failStart);
      clients.push(client);
      return client;
    },
    activity: {
      isActive: () => active,
      subscribe: (listener) => {
        activity.add(listener);
        return () => activity.delete(listener);
      },
    },
    room: { isInRoom: () => inRoom, subscribe: room.subscribe },
    auth: {
      getState: () => authState,
      subscribe: auth.subscribe,
      isAuthenticated: () => authState.isAuthenticated,
      SignIn: async () => true,
      SignOut: async () => true,
      setSaveLogin: () => undefined,
      setMode: async () => undefined,
      setProfile: async () => true,
    },
    storage: { applyStudentAutoLoginExpiry: async () => true, clearAllAutoLoginData: async () => true },
    emit: () => undefined,
    playSound: () => undefined,
    timers,
    log: { warn: () => undefined, error: (...args) => void errors.push(args) },
  };
  const view = (state: SetupDeviceState, focused: boolean) => (
    <SetupOverlay state={state} deps={deps} focused={focused}>
      <div>screen</div>
    </SetupOverlay>
  );
  const rendered = render(view('LOGIN_WAITING', true));
  return {
    timers,
    clients,
    errors,
    rerender: (state: SetupDeviceState, focused: boolean) => rendered.rerender(view(state, focused)),
    unmount: () => rendered.unmount(),
    client: () => clients[clients.length - 1],
    setAuth: (next: typeof authState) => act(() => ((authState = next), auth.fire())),
    enterRoom: () => act(() => ((inRoom = true), room.fire())),
    background: () => act(() => ((active = false), activity.forEach((listener) => listener(false)))),
    advance: (ms: number) => act(() => timers.advance(ms)),
  };
}

const command = (commandType: string, fields: Record<string, unknown> = {}) =>
  ({ commandId: 'c', commandType, protocolVersion: 2, deviceId: 'd', expiresAt: '', ...fields }) as SetupCommand;
const flashLayer = () => document.querySelector<HTMLElement>('[data-testid="setup-flash"]');
const flush = () => act(async () => undefined);

async function longPress(harness: ReturnType<typeof setup>) {
  fireEvent.pointerDown(screen.getByTestId('setup-code'));
  harness.advance(600);
  await flush();
}

describe('setup overlay: the client', () => {
  it('runs while the screen is live and stops on blur, room entry, scope change and unmount', async () => {
    const harness = setup();
    expect(harness.clients).toHaveLength(1);
    expect(harness.client().running).toBe(true);
    harness.rerender('LOGIN_WAITING', false);
    expect(harness.clients[0].running).toBe(false);
    harness.rerender('LOGIN_WAITING', true);
    expect(harness.clients).toHaveLength(2);

    // A new school scope gets a new client; a profile change within the same scope keeps it.
    harness.setAuth({
      isAuthenticated: true,
      profile: { schoolId: 3, neisOfficeCode: 'B10', neisSchoolCode: '7011001' },
    });
    expect(harness.clients).toHaveLength(3);
    expect(harness.client().school).toEqual({ schoolId: 3, neisOfficeCode: 'B10', neisSchoolCode: '7011001' });
    harness.setAuth({
      isAuthenticated: true,
      profile: { schoolId: 3, neisOfficeCode: 'B10', neisSchoolCode: '7011001', UserName: 'x' },
    });
    expect(harness.clients).toHaveLength(3);

    harness.enterRoom();
    expect(harness.clients.every((client) => !client.running)).toBe(true);
    harness.unmount();
    expect(harness.clients.map((client) => client.stops)).toEqual([1, 1, 1]);
  });

  it('ignores a stopped client and logs a failed start', async () => {
    const harness = setup({ failStart: true });
    await flush();
    expect(harness.errors[0][0]).toBe('[InitialSetup] client start failed');
    const first = harness.client();
    harness.rerender('LOGIN_WAITING', false);
    act(() => first.status('123456', { recoveryRequired: false }));
    expect(screen.queryByTestId('setup-code')).toBeNull();
    await expect(first.executor(command('STATUS_REQUEST'))).rejects.toThrow('SETUP_SCREEN_NOT_FOCUSED');
  });
});

describe('setup overlay: flashes', () => {
  it('lays the colour over the window for 500 ms and lifts it for 500 ms, per count', async () => {
    const harness = setup();
    let done = false;
    act(
      () =>
        void harness
          .client()
          .executor(command('IDENTIFY_SCREEN', { flashes: 2 }))
          .then(() => (done = true)),
    );
    const seen: (string | null)[] = [];
    for (let step = 0; step < 4; step += 1) {
      seen.push(flashLayer()?.style.background ?? null);
      harness.advance(500);
    }
    await flush();
    expect(seen).toEqual(['rgb(124, 58, 237)', null, 'rgb(124, 58, 237)', null]);
    expect(flashLayer()).toBeNull();
    expect(done).toBe(true);
  });

  it('stops a flash when the application leaves the foreground', async () => {
    const harness = setup();
    let outcome: unknown = null;
    act(
      () =>
        void harness
          .client()
          .executor(command('IDENTIFY_SCREEN', { flashes: 10 }))
          .then((result) => (outcome = result)),
    );
    expect(flashLayer()?.style.opacity).toBe('0.94');
    harness.background();
    await flush();
    expect(flashLayer()).toBeNull();
    expect(outcome).toEqual({ status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });
  });
});

describe('setup overlay: the setup code and the confirmation code', () => {
  it('shows the code as a long-press button and a confirmation card until it expires', async () => {
    const harness = setup();
    act(() => harness.client().status('482913', { recoveryRequired: false }));
    const label = screen.getByTestId('setup-code');
    expect(label.tagName).toBe('BUTTON');
    expect(label.getAttribute('aria-label')).toBe('초기 설정 코드 482913');
    expect(label.getAttribute('aria-description')).toBe('길게 눌러 관리자 로그인 확인 코드 발급');

    // A short press does nothing.
    fireEvent.pointerDown(label);
    harness.advance(599);
    fireEvent.pointerUp(label);
    harness.advance(10);
    expect(harness.client().confirmations).toHaveLength(0);

    await longPress(harness);
    expect(screen.getByText('발급 중…')).toBeTruthy();
    await longPress(harness); // ignored while the request runs
    expect(harness.client().confirmations).toHaveLength(1);
    const expiresAt = new Date(harness.timers.now() + 300_000).toISOString();
    harness.client().confirmations[0]({ code: '739201', expiresAt });
    await flush();
    expect(screen.getByTestId('setup-confirmation-code').textContent).toBe('739201');
    expect(screen.getByText('5분 동안 1회 사용')).toBeTruthy();
    harness.advance(299_999);
    expect(screen.queryByTestId('setup-confirmation')).not.toBeNull();
    harness.advance(1);
    expect(screen.queryByTestId('setup-confirmation')).toBeNull();
  });

  it('shows no expired code, and closes on "닫기", on background and once someone signs in', async () => {
    const harness = setup();
    act(() => harness.client().status('482913', { recoveryRequired: false }));
    await longPress(harness);
    harness.client().confirmations[0]({ code: '111111', expiresAt: new Date(harness.timers.now()).toISOString() });
    await flush();
    expect(screen.queryByTestId('setup-confirmation-code')).toBeNull();
    expect(screen.getByText('발급에 실패했습니다. 코드를 다시 길게 눌러 주세요.')).toBeTruthy();
    fireEvent.click(screen.getByText('닫기'));
    expect(screen.queryByTestId('setup-confirmation')).toBeNull();

    // A closed card drops its late answer.
    await longPress(harness);
    fireEvent.click(screen.getByText('닫기'));
    harness
      .client()
      .confirmations[1]({ code: '222222', expiresAt: new Date(harness.timers.now() + 60_000).toISOString() });
    await flush();
    expect(screen.queryByTestId('setup-confirmation')).toBeNull();

    await longPress(harness);
    harness.setAuth({ isAuthenticated: true, profile: {} });
    expect(screen.queryByTestId('setup-confirmation')).toBeNull();
    expect(screen.getByTestId('setup-code').tagName).toBe('DIV');
  });

  it('is plain text on the class selection', () => {
    const harness = setup();
    harness.rerender('CLASS_SELECTION_IDLE', true);
    act(() => harness.client().status('482913', { recoveryRequired: false }));
    expect(screen.getByTestId('setup-code').tagName).toBe('DIV');
  });
});

describe('setup overlay: registration recovery', () => {
  it('asks for the registration code and says why a code was refused', async () => {
    const harness = setup();
    act(() => harness.client().status('', { recoveryRequired: true, recovery: { proof: 'registration_code' } }));
    expect(
      screen.getByText('앱이 다시 설치되어 기기 등록이 필요합니다. 학교 기기 등록 코드를 입력하세요.'),
    ).toBeTruthy();
    const input = screen.getByPlaceholderText<HTMLInputElement>('등록 코드');
    const button = screen.getByText<HTMLButtonElement>('등록');
    fireEvent.change(input, { target: { value: '  123 ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(input, { target: { value: ' 1234 ' } });
    expect(button.disabled).toBe(false);

    fireEvent.click(button);
    expect(screen.getByText('확인 중…')).toBeTruthy();
    harness
      .client()
      .recoveryAnswers[0].reject(
        new InitialSetupApiError(429, { error: 'device_recovery_locked', retryAfterSeconds: 61 }),
      );
    await flush();
    expect(screen.getByTestId('setup-recovery-error').textContent).toBe(
      '틀린 횟수가 많아 잠겼습니다. 2분 뒤 다시 시도하세요.',
    );

    fireEvent.click(screen.getByText('등록'));
    harness.client().recoveryAnswers[1].resolve();
    await flush();
    expect(harness.client().submitted).toEqual(['1234', '1234']);
    expect(input.value).toBe('');
    act(() => harness.client().status('558120', { recoveryRequired: false }));
    expect(screen.queryByTestId('setup-recovery')).toBeNull();
    expect(screen.getByTestId('setup-code').textContent).toBe('558120');
  });

  it.each([
    [{}, '학교 기기 등록 코드를 쓰는 학교라면 로그인한 뒤 그 코드를 입력하세요.'],
    [{ schoolId: 4 }, '이 기기는 학교 등록 코드로 등록할 수 없습니다.'],
  ])('explains a temporary code for the profile %j', (profile, part) => {
    const harness = setup({ profile });
    act(() => harness.client().status('', { recoveryRequired: true, recovery: { proof: 'company_otp' } }));
    expect(screen.getByTestId('setup-recovery').textContent).toContain(part);
  });

  it('tells an unknown recovery in the label', () => {
    const harness = setup();
    act(() => harness.client().status('', { recoveryRequired: true, recovery: { proof: 'unknown' } }));
    const label = screen.getByTestId('setup-code');
    expect(label.textContent).toBe('기기 재등록이 필요합니다 · 관리자에게 문의하세요');
    expect(label.getAttribute('aria-label')).toBe('기기 재등록 필요');
    expect(screen.queryByTestId('setup-recovery')).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import type { Standin } from '../src/index.js';
import { call, standinWith } from './helpers.js';

const BASE = '/api/v1/license/setup/devices';
const DEVICE = 'ORVEL-' + 'c3'.repeat(32);

const profile = { schoolId: 1, deviceName: 'Orvel-C3C3C3', protocolVersion: 2, permissions: { sound: true } };

async function enrol(standin: Standin, extra: Record<string, unknown> = {}) {
  return call(standin, 'POST', `${BASE}/enroll`, { stableDeviceId: DEVICE, platform: 'ORVEL', ...profile, ...extra });
}

const auth = (secret: string) => ({ 'X-Setup-Device-ID': DEVICE, 'X-Setup-Device-Secret': secret });

// A socket client that keeps every message and waits for one that matches.
class Socket {
  readonly received: Record<string, unknown>[] = [];
  closedWith: number | null = null;
  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => this.received.push(JSON.parse(data.toString()) as Record<string, unknown>));
    ws.on('close', (code) => (this.closedWith = code));
  }
  static open(url: string, origin?: string): Promise<Socket> {
    const ws = new WebSocket(url, origin ? { origin } : {});
    const socket = new Socket(ws);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(socket));
      ws.once('error', reject);
    });
  }
  send(message: Record<string, unknown>) {
    this.ws.send(JSON.stringify(message));
  }
  async next(type: string): Promise<Record<string, unknown>> {
    for (let i = 0; i < 300; i += 1) {
      const found = this.received.find((message) => message.type === type);
      if (found) {
        this.received.splice(this.received.indexOf(found), 1);
        return found;
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`no ${type} message`);
  }
  async closed(): Promise<number> {
    for (let i = 0; i < 300 && this.closedWith === null; i += 1) await new Promise((r) => setTimeout(r, 10));
    return this.closedWith ?? -1;
  }
}

const deviceSocketUrl = (standin: Standin) => `${standin.url.replace('http', 'ws')}/api/v1/license/setup/ws/device`;

describe('device setup enrolment', () => {
  it('enrols, keeps the code for the secret holder and asks anyone else for the registration code', async () => {
    const standin = await standinWith();
    const first = await enrol(standin);
    expect(first.status).toBe(200);
    const { setupCode } = first.body.device;
    const secret = first.body.deviceSecret as string;
    expect(setupCode).toMatch(/^\d{6}$/);
    expect(secret.length).toBeGreaterThan(30);

    const again = await enrol(standin, { existingSecret: secret });
    expect(again.status).toBe(200);
    expect(again.body.device.setupCode).toBe(setupCode);
    expect(again.body).not.toHaveProperty('deviceSecret');

    const [listed] = standin.control.setupDevices();
    expect(listed).toMatchObject({ stableDeviceId: DEVICE, setupCode, platform: 'ORVEL', profile });
    expect(JSON.stringify(listed)).not.toContain(secret);

    const stranger = await enrol(standin, { existingSecret: 'guess' });
    expect(stranger.status).toBe(409);
    expect(stranger.body).toMatchObject({
      error: 'device_recovery_required',
      recovery: { proof: 'registration_code' },
    });

    // Four wrong codes count down; the fifth locks; even the right code is then refused until the lock ends.
    const remaining: unknown[] = [];
    for (let i = 0; i < 4; i += 1) {
      const wrong = await enrol(standin, { registrationCode: 'WRONG' });
      expect(wrong.status).toBe(403);
      expect(wrong.body.error).toBe('registration_code_invalid');
      remaining.push(wrong.body.attemptsRemaining);
    }
    expect(remaining).toEqual([4, 3, 2, 1]);
    const locked = await enrol(standin, { registrationCode: 'WRONG' });
    expect(locked.status).toBe(429);
    expect(locked.body).toMatchObject({ error: 'device_recovery_locked', retryAfterSeconds: 900 });
    const { registrationCode } = standin.control.setupDevices()[0];
    expect((await enrol(standin, { registrationCode })).status).toBe(429);
  });

  it('the registration code gives a new secret and the old one stops working; a revoked secret is 401', async () => {
    const standin = await standinWith();
    const old = (await enrol(standin)).body.deviceSecret as string;
    const { registrationCode } = standin.control.setupDevices()[0];
    const recovered = await enrol(standin, { registrationCode });
    expect(recovered.status).toBe(200);
    const fresh = recovered.body.deviceSecret as string;
    expect(fresh).not.toBe(old);

    const presence = (secret: string) =>
      call(standin, 'POST', `${BASE}/presence`, { state: 'LOGIN_WAITING', ...profile }, auth(secret));
    expect((await presence(old)).body).toMatchObject({ error: 'invalid_device_auth' });
    expect((await presence(fresh)).status).toBe(200);
    expect(standin.control.setupDevices()[0].state).toBe('LOGIN_WAITING');

    standin.control.revokeSetupDevice(DEVICE);
    const revoked = await presence(fresh);
    expect(revoked.status).toBe(401);
    expect(revoked.body.error).toBe('invalid_device_auth');
  });
});

describe('device setup confirmation codes', () => {
  it('issues a code to the authenticated device only and lists it for the test', async () => {
    const standin = await standinWith();
    const secret = (await enrol(standin)).body.deviceSecret as string;
    const refused = await call(standin, 'POST', `${BASE}/teacher-confirmation`, { state: 'LOGIN_WAITING' }, auth('x'));
    expect(refused.status).toBe(401);
    const issued = await call(
      standin,
      'POST',
      `${BASE}/teacher-confirmation`,
      { state: 'LOGIN_WAITING' },
      auth(secret),
    );
    expect(issued.body.code).toMatch(/^\d{6}$/);
    expect(standin.control.setupConfirmations()).toEqual([
      { deviceId: DEVICE, code: issued.body.code, expiresAt: issued.body.expiresAt },
    ]);
  });
});

describe('device setup commands', () => {
  it('a fallback command is announced, listed, claimed once and acknowledged with its token', async () => {
    const standin = await standinWith();
    const secret = (await enrol(standin)).body.deviceSecret as string;
    const device = await Socket.open(deviceSocketUrl(standin), 'tovanta://localhost');
    device.send({ type: 'authenticate', deviceId: DEVICE, secret });
    await device.next('ready');

    const hidden = standin.control.queueSetupCommand(DEVICE, 'PLAY_SOUND', { delivery: 'DATA_CHANNEL' });
    const commandId = standin.control.queueSetupCommand(DEVICE, 'STATUS_REQUEST');
    await device.next('fallback-command-available');
    const pending = await call(standin, 'GET', `${BASE}/commands/pending`, undefined, auth(secret));
    expect(pending.body.commands.map((c: { commandId: string }) => c.commandId)).toEqual([commandId]);

    const claim = (body: Record<string, unknown>) =>
      call(standin, 'POST', `${BASE}/commands/${commandId}/claim`, body, auth(secret));
    const claimed = await claim({ state: 'LOGIN_WAITING', transport: 'SERVER_FALLBACK' });
    expect(claimed.body.command).toMatchObject({
      commandId,
      commandType: 'STATUS_REQUEST',
      protocolVersion: 2,
      deviceId: DEVICE,
    });
    expect((await claim({ state: 'LOGIN_WAITING', transport: 'SERVER_FALLBACK' })).status).toBe(409);

    const ack = (body: Record<string, unknown>) =>
      call(standin, 'POST', `${BASE}/commands/${commandId}/ack`, body, auth(secret));
    expect((await ack({ status: 'COMPLETED', executionToken: 'forged' })).status).toBe(403);
    const token = claimed.body.executionToken;
    expect((await ack({ status: 'COMPLETED', result: { state: 'LOGIN_WAITING' }, executionToken: token })).status).toBe(
      200,
    );
    expect((await ack({ status: 'FAILED', executionToken: token })).status).toBe(200);
    expect(standin.control.setupCommand(commandId)).toMatchObject({
      status: 'ACKNOWLEDGED',
      transport: 'SERVER_FALLBACK',
      result: { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } },
    });
    expect(standin.control.setupCommand(hidden)?.status).toBe('QUEUED');
    device.ws.close();
  });

  it('relays signals between an admitted operator and the authenticated device only', async () => {
    const standin = await standinWith();
    const secret = (await enrol(standin)).body.deviceSecret as string;

    const impostor = await Socket.open(deviceSocketUrl(standin));
    impostor.send({ type: 'authenticate', deviceId: DEVICE, secret: 'guess' });
    expect(await impostor.closed()).toBe(4401);
    const noToken = await Socket.open(`${standin.setupOperatorSocketUrl}?token=nope`);
    expect(await noToken.closed()).toBe(4401);

    const device = await Socket.open(deviceSocketUrl(standin));
    device.send({ type: 'authenticate', deviceId: DEVICE, secret });
    await device.next('ready');
    const operator = await Socket.open(
      `${standin.setupOperatorSocketUrl}?token=${standin.control.setupOperatorToken()}`,
    );
    const { operatorId } = await operator.next('ready');

    operator.send({ type: 'signal', deviceId: DEVICE, payload: { type: 'offer', sdp: { type: 'offer', sdp: 'v=0' } } });
    expect(await device.next('signal')).toEqual({
      type: 'signal',
      operatorId,
      payload: { type: 'offer', sdp: { type: 'offer', sdp: 'v=0' } },
    });
    device.send({ type: 'signal', operatorId, payload: { type: 'answer', sdp: { type: 'answer', sdp: 'v=0' } } });
    expect(await operator.next('signal')).toEqual({
      type: 'signal',
      deviceId: DEVICE,
      payload: { type: 'answer', sdp: { type: 'answer', sdp: 'v=0' } },
    });
    expect(standin.control.setupDevices()[0].socketConnected).toBe(true);

    operator.send({ type: 'signal', deviceId: 'ORVEL-elsewhere', payload: { type: 'offer' } });
    expect(await operator.next('error')).toMatchObject({ error: 'device_offline' });
    device.ws.close();
    operator.ws.close();
  });
});

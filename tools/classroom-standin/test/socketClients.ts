// Raw socket clients of the stand-in for the feature tests: open, send, wait for a matching message, and a
// classroom of one teacher and named students.
import { expect } from 'vitest';
import { WebSocket } from 'ws';
import { MsgType, type Standin } from '../src/index.js';
import { signIn } from './helpers.js';

export interface Envelope {
  msgType: number;
  status: string;
  data?: Record<string, unknown>;
  message?: string;
  requestId?: string;
}

export class Client {
  readonly received: Envelope[] = [];
  private waiters: (() => void)[] = [];

  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => {
      this.received.push(JSON.parse(data.toString()) as Envelope);
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  static open(standin: Standin, origin?: string): Promise<Client> {
    const ws = new WebSocket(standin.socketUrl, origin ? { origin } : {});
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new Client(ws)));
      ws.once('error', reject);
    });
  }

  send(msgType: number, body: Record<string, unknown>, requestId?: string): void {
    this.ws.send(JSON.stringify(requestId ? { msgType, body, requestId } : { msgType, body }));
  }

  // The next message matching `match` that arrived since `from` (an index into received), within ten seconds: a
  // count of wake-ups ran out early on a busy machine, where every unrelated message is one.
  async next(match: (envelope: Envelope) => boolean, from = 0): Promise<Envelope> {
    for (const deadline = Date.now() + 10_000; Date.now() < deadline;) {
      const found = this.received.slice(from).find(match);
      if (found) return found;
      await new Promise<void>((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 25);
      });
    }
    throw new Error('no such message');
  }

  async ask(msgType: number, body: Record<string, unknown>): Promise<Envelope> {
    const from = this.received.length;
    this.send(msgType, body);
    return this.next(
      (envelope) => (envelope.msgType === msgType && envelope.data !== undefined) || envelope.status === 'error',
      from,
    );
  }
}

// Once the sender's own heartbeat is answered, and then each receiver's, everything the sender's earlier messages
// made the service send them has arrived.
export async function settled(sender: Client, receivers: Client[]): Promise<void> {
  for (const client of [sender, ...receivers]) await client.ask(MsgType.HEARTBEAT, { ping: true });
}

export async function teacher(standin: Standin, id = 'teacher-1'): Promise<Client> {
  const client = await Client.open(standin);
  const reply = await client.ask(MsgType.INIT_CONNECTION, {
    clientId: id,
    authToken: (await signIn(standin)).accessToken,
  });
  expect(reply.status).toBe('success');
  return client;
}

export async function student(standin: Standin, id: string): Promise<Client> {
  const client = await Client.open(standin);
  expect((await client.ask(MsgType.INIT_CONNECTION, { clientId: id })).status).toBe('success');
  return client;
}

export async function classroom(standin: Standin, studentIds: string[]) {
  const host = await teacher(standin);
  const created = await host.ask(MsgType.CREATE_ROOM, { profile: { type: 'teacher' } });
  const roomCode = created.data!.roomCode as string;
  const students: Client[] = [];
  for (const id of studentIds) {
    const client = await student(standin, id);
    expect((await client.ask(MsgType.JOIN_ROOM, { roomCode, profile: { userName: id } })).status).toBe('success');
    students.push(client);
  }
  return { host, students, roomCode, created };
}

import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import {
  NATIVE_EVENTS,
  NOT_IN_SHELL,
  NO_SESSIONS,
  NativeFileTransferRtc,
  toNativeIceServers,
  type NativeRtcDeps,
} from './nativeFileTransferRtc';
import { NativeFileTransferSignalingBridge, nativeSessionId } from './signalingBridge';
import { FakeSignalSocket, quiet, settle } from '../../../testing/fileTransfer/nativeFakes';

const ROOM = 7;
const TEACHER = 'teacher-1';
const STUDENT = 'student-2';
const FILE = 'f-1';
const SESSION = nativeSessionId(ROOM, TEACHER, STUDENT, FILE);

function harness(overrides: Partial<NativeRtcDeps> = {}) {
  const socket = new FakeSignalSocket();
  const bridge = new NativeFileTransferSignalingBridge({ socket: () => socket, timers: new FakeTimers(), log: quiet });
  const calls: { command: string; options: Record<string, unknown> }[] = [];
  const events = new Map<string, (payload: unknown) => void>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, options: args.options as Record<string, unknown> });
    if (command === 'ft_native_rtc_create_sender_session') return { sessionId: SESSION, offerSdp: 'offer-sdp' };
    return null;
  });
  const rtc = new NativeFileTransferRtc({
    bridge,
    invoke: invoke as NativeRtcDeps['invoke'],
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      events.set(event, handler);
      return () => void events.delete(event);
    }),
    inShell: () => true,
    enabledFlag: () => undefined,
    iceServers: () => [{ urls: 'stun:stun.example:3478' }],
    log: quiet,
    ...overrides,
  });
  return { socket, bridge, rtc, calls, events, invoke };
}

const session = {
  roomId: ROOM,
  teacherId: TEACHER,
  studentId: STUDENT,
  fileId: FILE,
  filePath: '/tmp/lesson.bin',
  fileName: 'lesson.bin',
  fileSize: 50,
  totalChunks: 1,
  chunkSize: 16_384,
  checksum: '0000abcd',
  sessionKey: 'ab'.repeat(32),
};

describe('NativeFileTransferRtc', () => {
  it.each([
    [undefined, true, true],
    ['true', true, true],
    ['false', true, false],
    ['1', true, false],
    [undefined, false, false],
  ])('with the switch %s and the shell %s the sender is available: %s', (flag, shell, available) => {
    const { rtc } = harness({ enabledFlag: () => flag, inShell: () => shell });
    expect(rtc.isSupportedSenderPlatform()).toBe(available);
    expect(rtc.isSupportedReceiverPlatform()).toBe(false);
  });

  it('converts the ICE servers: urls always a list, only a text credential', () => {
    expect(
      toNativeIceServers([
        { urls: 'stun:a:3478' },
        { urls: ['turn:b:3478', 'turns:b:5349'], username: 'u', credential: 'secret' },
        { urls: 'turn:c', username: 'u', credential: { accessToken: 'x' } as unknown as string },
      ]),
    ).toEqual([
      { urls: ['stun:a:3478'] },
      { urls: ['turn:b:3478', 'turns:b:5349'], username: 'u', credential: 'secret' },
      { urls: ['turn:c'], username: 'u' },
    ]);
    expect(toNativeIceServers(undefined)).toEqual([]);
  });

  it("creates a session, relays its offer and hands the student's answer and candidates to the shell", async () => {
    const { socket, rtc, calls } = harness();
    await expect(rtc.createSenderSession(session)).resolves.toBe(SESSION);
    expect(calls[0]).toEqual({
      command: 'ft_native_rtc_create_sender_session',
      options: {
        sessionId: SESSION,
        peerId: STUDENT,
        fileId: FILE,
        filePath: '/tmp/lesson.bin',
        fileName: 'lesson.bin',
        fileSize: 50,
        totalChunks: 1,
        chunkSize: 16_384,
        checksum: '0000abcd',
        sessionKey: 'ab'.repeat(32),
        iceServers: [{ urls: ['stun:stun.example:3478'] }],
      },
    });
    expect(socket.ofType('offer')).toEqual([
      expect.objectContaining({ sessionId: SESSION, fromId: TEACHER, toId: STUDENT, sdp: 'offer-sdp' }),
    ]);
    const from = { sessionId: SESSION, fromId: STUDENT, toId: TEACHER };
    socket.deliver({ ...from, type: 'ice-candidate', candidate: { candidate: 'candidate:1 typ host', sdpMid: '0' } });
    socket.deliver({ ...from, type: 'answer', sdp: 'answer-sdp' });
    socket.deliver({ ...from, type: 'ice-candidate', candidate: { candidate: '' } });
    await settle(20);
    expect(calls.slice(1)).toEqual([
      {
        command: 'ft_native_rtc_add_sender_ice_candidate',
        options: {
          sessionId: SESSION,
          candidate: 'candidate:1 typ host',
          sdpMid: '0',
          sdpMLineIndex: null,
          usernameFragment: null,
        },
      },
      {
        command: 'ft_native_rtc_set_sender_remote_description',
        options: { sessionId: SESSION, sdp: 'answer-sdp', type: 'answer' },
      },
    ]);
    await rtc.removeSenderSession(SESSION);
    socket.deliver({ ...from, type: 'answer', sdp: 'late' });
    await settle(20);
    expect(calls.at(-1)).toEqual({ command: 'ft_native_rtc_remove_sender_session', options: { sessionId: SESSION } });
  });

  it('fails a session whose offer the socket refuses, and removes it', async () => {
    const { socket, rtc, calls } = harness();
    socket.refuses = true;
    await expect(rtc.createSenderSession(session)).rejects.toThrow(
      `Failed to send native file-transfer offer to ${STUDENT}`,
    );
    expect(calls.at(-1)?.command).toBe('ft_native_rtc_remove_sender_session');
    const outside = harness({ inShell: () => false });
    await expect(outside.rtc.createSenderSession(session)).rejects.toThrow(NOT_IN_SHELL);
  });

  it('starts, resends and refuses an empty start', async () => {
    const { rtc, calls } = harness();
    await expect(rtc.startSenderTransferToPeers([])).rejects.toThrow(NO_SESSIONS);
    await rtc.startSenderTransferToPeers(['a', 'b']);
    await rtc.startSenderTransfer('a');
    await rtc.retransmitChunks('a', [3, 1]);
    expect(calls).toEqual([
      { command: 'ft_native_rtc_start_sender_transfer_multi', options: { sessionIds: ['a', 'b'] } },
      { command: 'ft_native_rtc_start_sender_transfer', options: { sessionId: 'a' } },
      { command: 'ft_native_rtc_retransmit_chunks', options: { sessionId: 'a', chunkIndices: [3, 1] } },
    ]);
  });

  it('subscribes to the five events once, sends local candidates and passes the rest to observers', async () => {
    const { socket, rtc, events } = harness();
    const listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      events.set(event, handler);
      return () => undefined;
    });
    const { rtc: counted } = harness({ listen });
    counted.initialize({ roomId: ROOM, clientId: TEACHER });
    counted.initialize({ roomId: ROOM, clientId: TEACHER });
    expect(listen).toHaveBeenCalledTimes(5);

    rtc.initialize({ roomId: ROOM, clientId: TEACHER });
    await settle();
    const seen: unknown[] = [];
    const stop = rtc.onSenderProgress((p) => seen.push(p));
    rtc.onSenderError((e) => seen.push(e));
    events.get(NATIVE_EVENTS.progress)!({
      sessionId: SESSION,
      fileId: FILE,
      sentChunks: 5,
      totalChunks: 10,
      progress: 50,
    });
    events.get(NATIVE_EVENTS.error)!({ sessionId: SESSION, fileId: FILE, error: 'Native DataChannel did not open' });
    stop();
    events.get(NATIVE_EVENTS.progress)!({ sessionId: SESSION, fileId: FILE, progress: 60 });
    expect(seen).toEqual([
      { sessionId: SESSION, fileId: FILE, sentChunks: 5, totalChunks: 10, progress: 50 },
      { sessionId: SESSION, fileId: FILE, error: 'Native DataChannel did not open' },
    ]);
    events.get(NATIVE_EVENTS.localIceCandidate)!({
      sessionId: SESSION,
      peerId: STUDENT,
      candidate: 'candidate:2 1 udp 1 10.0.0.1 5000 typ host',
      sdpMid: '0',
      sdpMLineIndex: 0,
      usernameFragment: null,
    });
    expect(socket.ofType('ice-candidate')).toEqual([
      expect.objectContaining({
        sessionId: SESSION,
        fromId: TEACHER,
        toId: STUDENT,
        candidate: {
          candidate: 'candidate:2 1 udp 1 10.0.0.1 5000 typ host',
          sdpMid: '0',
          sdpMLineIndex: 0,
          usernameFragment: null,
        },
      }),
    ]);
  });

  it('declares this client unable to receive natively over the bridge', async () => {
    const { socket, rtc } = harness();
    rtc.initialize({ roomId: ROOM, clientId: STUDENT });
    socket.deliver({ type: 'file-transfer-capability-request', sessionId: SESSION, fromId: TEACHER, toId: STUDENT });
    await settle();
    expect(socket.ofType('file-transfer-capability-response')[0]).toMatchObject({ supportedDcEngines: [] });
  });
});

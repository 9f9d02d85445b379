// The transport each student of a file gets: the native sender's frames for a student that can take them and
// agrees, the JSON data channel for everyone else. A student that agrees to neither leaves the whole transfer on the
// data channel, once every native-capable student has confirmed that; otherwise the transfer cannot go on.
import type { NativeTarget } from './nativeFileTransferRtc';
import type { TransportMode } from './signalingBridge';

const TAG = '[FileTransmitter]';

export const FALLBACK_UNCONFIRMED =
  'Failed to confirm JS WebRTC fallback for native-capable targets after per-student negotiation';

export interface TransportNegotiator {
  isSupportedSenderPlatform(): boolean;
  probeReceiverCapability(target: NativeTarget): Promise<boolean>;
  selectReceiverTransport(target: NativeTarget & { transportMode: TransportMode }): Promise<boolean>;
}

export interface TransportChoice {
  modes: Map<string, TransportMode>;
  /** "native_webrtc_dc" only when every student is native. */
  mode: TransportMode;
}

export async function chooseTransports(
  native: TransportNegotiator,
  file: { roomId: string | number; teacherId: string; fileId: string },
  students: string[],
  log: Pick<Console, 'log' | 'warn'>,
): Promise<TransportChoice> {
  const modes = new Map<string, TransportMode>(students.map((s) => [s, 'webrtc_dc']));
  const choice = (): TransportChoice => ({
    modes,
    mode:
      students.length > 0 && students.every((s) => modes.get(s) === 'native_webrtc_dc')
        ? 'native_webrtc_dc'
        : 'webrtc_dc',
  });
  if (!native.isSupportedSenderPlatform() || students.length === 0) return choice();
  const target = (studentId: string) => ({ ...file, studentId });
  const select = (studentId: string, transportMode: TransportMode) =>
    native.selectReceiverTransport({ ...target(studentId), transportMode }).catch(() => false);
  const capable: string[] = [];
  const undecided: string[] = [];
  for (const student of students) {
    if (!(await native.probeReceiverCapability(target(student)).catch(() => false))) continue;
    capable.push(student);
    if (await select(student, 'native_webrtc_dc')) {
      modes.set(student, 'native_webrtc_dc');
      continue;
    }
    log.warn(`${TAG} Native transport selection failed; using JS WebRTC for student`, student);
    if (!(await select(student, 'webrtc_dc'))) undecided.push(student);
  }
  if (undecided.length > 0) {
    const confirmed = await Promise.all(capable.map((s) => select(s, 'webrtc_dc')));
    if (!confirmed.every(Boolean)) throw new Error(FALLBACK_UNCONFIRMED);
    for (const s of students) modes.set(s, 'webrtc_dc');
    log.log(TAG, 'Undecided students: every target stays on JS WebRTC', undecided);
  }
  return choice();
}

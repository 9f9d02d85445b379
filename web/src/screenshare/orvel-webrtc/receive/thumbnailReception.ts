// The teacher's reception of a student's thumbnail packets from its lane: each packet is read, checked against the
// lane it came on, turned into a data URL (the picture's one Base64 encoding) and handed, with the picture's own
// bytes, to the monitoring service; the visibility manager learns that the student's producer is alive and the
// teacher's consumer bound, the receive evidence is recorded and the student's stream is published. Packets come from a peer: anything unreadable is logged and dropped. Page thread.
import { encodeBase64, readSurveillancePacket } from '../../lanes/surveillancePacket';
import { thumbnailReceiveKey } from '../../peers/peerKeys';

const TAG = '[OrvelWebRTCService]';
export const UNPARSABLE_PACKET = 'Teacher could not parse received student thumbnail packet';
// The formats a student's capture produces; anything else (an "svg+xml" picture, say) never becomes a data URL.
const IMAGE_FORMATS: ReadonlySet<string> = new Set(['jpeg', 'webp']);

export interface ThumbnailHandoff {
  clientId: string;
  userName: string;
  timestamp: number;
  imageBase64: string;
  /** The picture's bytes as they came off the lane (the tile decodes these, not the Base64). */
  imageBytes: Uint8Array;
  epoch: number;
  peerKey: string;
  sessionId: string;
  correlationId: string;
  surveillanceResumeChainId: string | null;
  surveillanceResumeEpoch: number | null;
  runtimeSessionKey: string;
  receivedAt: number;
  receiptSource: string;
}

export interface ThumbnailReceptionHost {
  now(): number;
  log: Pick<Console, 'info' | 'warn'>;
  // The monitoring service's entry for a thumbnail; its receipt, or null when it was not taken.
  handleDataChannelThumbnail(input: ThumbnailHandoff): unknown;
  // The student's surveillance visibility: producer alive, consumer bound.
  noteVisibility(clientId: string, update: { runtimeSessionKey: string; at: number }): void;
  // The surveillance resume chain the teacher runs for the student, if one.
  resumeChain(clientId: string): { chainId: string; epoch: number } | null;
  userNameOf(clientId: string): string | null;
  noteEvidence(clientId: string, source: 'datachannel.packet', peerKey: string): void;
  publish(clientId: string, runtimeSessionKey: string): void;
  // A receipt that closes the student's resume chain: when the student's send path lives in this process, its
  // first-frame acknowledgement is resolved here rather than by a message.
  acknowledgeFirstFrame?(clientId: string, chain: { chainId: string; epoch: number }, correlationId: string): void;
}

// The thumbnail runtime's session key of a student's lane generation.
// The thumbnail runtime's session key of a student: its thumbnail receive key, the form the monitoring screens read
// as a thumbnail family.
export const thumbnailRuntimeSessionKey = (clientId: string) => thumbnailReceiveKey(clientId);

type Verdict = { ok: true; handoff: ThumbnailHandoff } | { ok: false; reason: string };

export class TeacherThumbnailReception {
  private dropped = 0;
  private received = 0;
  private readonly receivedBy = new Map<string, number>();

  constructor(private readonly host: ThumbnailReceptionHost) {}

  // One packet of `studentId`'s lane at `generation`; true when it went to the monitoring service.
  receive(studentId: string, generation: number, bytes: Uint8Array): boolean {
    const verdict = this.read(studentId, generation, bytes);
    if (!verdict.ok) {
      this.dropped += 1;
      this.host.log.warn(`${TAG} ${UNPARSABLE_PACKET}`, {
        studentId,
        generation,
        bytes: bytes.length,
        reason: verdict.reason,
      });
      return false;
    }
    const { handoff } = verdict;
    this.received += 1;
    this.receivedBy.set(studentId, (this.receivedBy.get(studentId) ?? 0) + 1);
    try {
      this.host.handleDataChannelThumbnail(handoff);
    } catch (error) {
      this.host.log.warn(`${TAG} Thumbnail hand-off failed`, { studentId, error: String(error) });
    }
    this.host.noteVisibility(studentId, { runtimeSessionKey: handoff.runtimeSessionKey, at: handoff.receivedAt });
    this.host.noteEvidence(studentId, 'datachannel.packet', handoff.peerKey);
    this.host.publish(studentId, handoff.runtimeSessionKey);
    const { surveillanceResumeChainId: chainId, surveillanceResumeEpoch: epoch } = handoff;
    if (chainId !== null && epoch !== null)
      this.host.acknowledgeFirstFrame?.(studentId, { chainId, epoch }, handoff.correlationId);
    return true;
  }

  private read(studentId: string, generation: number, bytes: Uint8Array): Verdict {
    const packet = readSurveillancePacket(bytes);
    if (!packet) return { ok: false, reason: 'not_a_packet' };
    const { metadata, image } = packet;
    // The lane names the sender; a packet naming another student would paint that classmate's tile.
    const cid = metadata.cid;
    if (cid !== undefined && cid !== studentId) return { ok: false, reason: 'foreign_cid' };
    const fmt = metadata.fmt;
    if (typeof fmt !== 'string' || !IMAGE_FORMATS.has(fmt)) return { ok: false, reason: 'unsupported_format' };
    if (image.length === 0) return { ok: false, reason: 'empty_image' };
    const receivedAt = this.host.now();
    const timestamp =
      typeof metadata.ts === 'number' && Number.isFinite(metadata.ts) ? metadata.ts : Math.floor(receivedAt);
    const chain = this.host.resumeChain(studentId);
    const runtimeSessionKey = thumbnailRuntimeSessionKey(studentId);
    const userName =
      typeof metadata.un === 'string' && metadata.un !== ''
        ? metadata.un
        : (this.host.userNameOf(studentId) ?? studentId);
    return {
      ok: true,
      handoff: {
        clientId: studentId,
        userName,
        timestamp,
        imageBase64: `data:image/${fmt};base64,${encodeBase64(image)}`,
        imageBytes: image,
        epoch: generation,
        peerKey: thumbnailReceiveKey(studentId),
        sessionId: runtimeSessionKey,
        correlationId:
          typeof metadata.correlationId === 'string' && metadata.correlationId !== ''
            ? metadata.correlationId
            : `${studentId}:${timestamp}`,
        surveillanceResumeChainId: chain?.chainId ?? null,
        surveillanceResumeEpoch: chain?.epoch ?? null,
        runtimeSessionKey,
        receivedAt,
        receiptSource: 'dc-thumbnail',
      },
    };
  }

  counts() {
    return { received: this.received, dropped: this.dropped, byStudent: Object.fromEntries(this.receivedBy) };
  }
}

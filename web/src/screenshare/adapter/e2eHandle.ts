// What whole-application tests reach of a student's screen share through the page's test hooks: an adapter wired
// to the page (the native gate, the shell's commands and events) with a recording sender, and a realtime session
// over the page's native uplink.
import { createPageRealtimeSession } from '../realtime';
import { encodeBase64, readSurveillancePacket } from '../lanes/surveillancePacket';
import { pageAdapterDeps } from './index';
import { OrvelScreenShareAdapter } from './orvelScreenShareAdapter';

interface Recorded {
  bytes: number;
  metadata: Record<string, unknown> | null;
  jpegBase64: string;
}

function recordingAdapter() {
  const logs: string[] = [];
  const deps = pageAdapterDeps();
  const log = {
    info: (...args: unknown[]) => (logs.push(String(args[0])), console.info(...args)),
    warn: (...args: unknown[]) => (logs.push(String(args[0])), console.warn(...args)),
    error: (...args: unknown[]) => (logs.push(String(args[0])), console.error(...args)),
  };
  const adapter = new OrvelScreenShareAdapter({ ...deps, log });
  const packets: Recorded[] = [];
  adapter.setDataChannelSender((packet) => {
    const read = readSurveillancePacket(packet);
    packets.push({
      bytes: packet.length,
      metadata: read?.metadata ?? null,
      jpegBase64: read ? encodeBase64(read.image) : '',
    });
    if (packets.length > 50) packets.shift();
  });
  return {
    adapter,
    packets,
    logs,
    count: () => packets.length,
  };
}

export const studentShareE2EHandle = {
  recordingAdapter,
  realtimeSession: () => createPageRealtimeSession(),
};

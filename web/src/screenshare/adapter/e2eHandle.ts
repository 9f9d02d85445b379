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

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value, (_key, v: unknown) => (v instanceof Error ? v.message : v)) ?? String(value);
  } catch {
    return String(value);
  }
}

function recordingAdapter() {
  const logs: string[] = [];
  const deps = pageAdapterDeps();
  // Each line with its details, so a test can read a restart's reason.
  const keep = (args: unknown[]) => {
    logs.push(args.map((arg) => (typeof arg === 'string' ? arg : safeJson(arg))).join(' '));
    if (logs.length > 500) logs.shift();
  };
  const log = {
    info: (...args: unknown[]) => (keep(args), console.info(...args)),
    warn: (...args: unknown[]) => (keep(args), console.warn(...args)),
    error: (...args: unknown[]) => (keep(args), console.error(...args)),
  };
  const adapter = new OrvelScreenShareAdapter({ ...deps, log });
  const packets: Recorded[] = [];
  let received = 0;
  adapter.setDataChannelSender((packet) => {
    received += 1;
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
    // Every packet sent so far; only the newest 50 are kept.
    count: () => received,
  };
}

export const studentShareE2EHandle = {
  recordingAdapter,
  realtimeSession: () => createPageRealtimeSession(),
};

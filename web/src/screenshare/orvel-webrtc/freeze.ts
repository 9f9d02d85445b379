// Freezing the share pauses every sending video path, the native broadcast (its viewers keep the held picture) and
// the thumbnail capture without tearing anything down; unfreezing turns them on again and asks the native broadcast
// for fresh keyframes. Page thread.
import type { ThumbnailAdapter } from './laterParts';
import type { PathTables } from './pathTables';

export interface FreezeHost {
  tables: PathTables;
  adapter: ThumbnailAdapter;
  requestNativeKeyframes(): Promise<void>;
  // The teacher's native broadcast held or released; true when a broadcast session took it.
  setNativeFrozen(frozen: boolean): Promise<boolean>;
  log(message: string, details: Record<string, unknown>): void;
}

// Sets every video encoding of the "send-" paths; the number of senders changed.
async function setSendingVideo(host: FreezeHost, active: boolean): Promise<number> {
  let changed = 0;
  for (const [key, pc] of host.tables.peerConnections) {
    if (!key.startsWith('send-')) continue;
    for (const sender of pc.getSenders?.() ?? []) {
      if (sender.track?.kind !== 'video') continue;
      try {
        const parameters = sender.getParameters();
        const encodings = parameters.encodings?.length ? parameters.encodings : [{}];
        await sender.setParameters({ ...parameters, encodings: encodings.map((e) => ({ ...e, active })) });
        changed += 1;
      } catch (error) {
        host.log('Video encoding could not be switched', { key, active, error: String(error) });
      }
    }
  }
  return changed;
}

async function setNativeFrozen(host: FreezeHost, frozen: boolean): Promise<boolean> {
  try {
    return await host.setNativeFrozen(frozen);
  } catch (error) {
    host.log('Native broadcast could not be switched', { frozen, error: String(error) });
    return false;
  }
}

// True when something was paused.
export async function freezeSending(host: FreezeHost): Promise<boolean> {
  const senders = await setSendingVideo(host, false);
  const broadcast = await setNativeFrozen(host, true);
  const thumbnails = host.adapter.pause();
  return senders > 0 || broadcast || thumbnails;
}

// True when something was resumed.
export async function unfreezeSending(host: FreezeHost): Promise<boolean> {
  const senders = await setSendingVideo(host, true);
  const broadcast = await setNativeFrozen(host, false);
  const thumbnails = host.adapter.resume();
  await host.requestNativeKeyframes().catch((error) => host.log('Keyframe request failed', { error: String(error) }));
  return senders > 0 || broadcast || thumbnails;
}

// Whole-application tests mount the student's teacher-share receiver through the page's test hooks and read what it
// reported (first frames, playback states) and what it shows (the waiting or the error overlay, the video's size);
// reachable only through `window.__tovantaE2E`.
import { createRoot, type Root } from 'react-dom/client';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { OrvelTeacherShareReceiver } from './OrvelTeacherShareReceiver';
import { PLAYBACK_FAILED_TEXT, type PlaybackState } from '../../screenshare/receivers/teacherShareReceiverController';

const HOST_ID = 'e2e-teacher-share-receiver';

interface Mounted {
  clientId: string;
  root: Root;
  host: HTMLElement;
  firstFrames: number;
  states: PlaybackState[];
}

let mounted: Mounted | null = null;

function unmount(): void {
  if (!mounted) return;
  mounted.root.unmount();
  mounted.host.remove();
  mounted = null;
}

export const teacherShareReceiverE2EHandle = {
  // Mounts one receiver for the teacher `clientId` over the page, replacing an earlier one.
  mount(clientId: string): void {
    unmount();
    const host = document.createElement('div');
    host.id = HOST_ID;
    Object.assign(host.style, {
      position: 'fixed',
      left: '0',
      top: '0',
      width: '960px',
      height: '540px',
      zIndex: '2147483647',
    });
    document.body.append(host);
    const record: Mounted = { clientId, root: createRoot(host), host, firstFrames: 0, states: [] };
    mounted = record;
    record.root.render(
      <LocaleProvider>
        <OrvelTeacherShareReceiver
          clientId={clientId}
          objectFit="contain"
          style={{ width: '100%', height: '100%' }}
          onFirstFrame={() => {
            record.firstFrames += 1;
          }}
          onPlaybackStateChange={(state) => record.states.push(state)}
        />
      </LocaleProvider>,
    );
  },
  unmount,
  status() {
    if (!mounted) return null;
    const box = mounted.host.querySelector('[data-testid="orvel-teacher-share-receiver"]');
    const video = box?.querySelector('video') ?? null;
    const overlays = [...(box?.children ?? [])]
      .filter((el) => el.tagName !== 'VIDEO')
      .map((el) => el.textContent ?? '');
    return {
      clientId: mounted.clientId,
      firstFrames: mounted.firstFrames,
      states: [...mounted.states],
      errorOverlay: overlays.some((text) => text.includes('⚠') || text.includes(PLAYBACK_FAILED_TEXT)),
      waitingOverlay: overlays.some((text) => text.includes('🖥')),
      videoWidth: video?.videoWidth ?? 0,
      videoHeight: video?.videoHeight ?? 0,
      hasStream: !!video?.srcObject,
    };
  },
};

registerE2EHooks({ teacherShareReceiver: teacherShareReceiverE2EHandle });

// A page with one `OrvelTeacherShareReceiver` over a canvas-captured stream, for the headless Chromium test. The
// page's handles are on window.harness.
import { createRoot } from 'react-dom/client';
import { TeacherShareStateMachine } from '../../../web/src/screenshare/teacher-share/shareStateMachine';
import { OrvelTeacherShareReceiver } from '../../../web/src/ui/receivers/OrvelTeacherShareReceiver';
import {
  createReceiverServices,
  idleStudentStreamSources,
  ReceiverServicesContext,
} from '../../../web/src/ui/receivers/receiverServices';
import {
  TeacherShareReception,
  type RecoveryRequestInput,
} from '../../../web/src/screenshare/receivers/teacherShareReception';
import type { ContentRect } from '../../../web/src/screenshare/receivers/layout';

interface Harness {
  start(options: { draw: boolean }): void;
  stopDrawing(): void;
  attachedAt: number | null;
  firstFrameAt: number | null;
  rects: (ContentRect | null)[];
  recoveries: { at: number; source: string }[];
  boxTop: number;
}

declare global {
  interface Window {
    harness: Harness;
  }
}

const TEACHER = 'teacher-1';

function canvasStream(draw: boolean) {
  const canvas = document.createElement('canvas');
  canvas.width = 1366;
  canvas.height = 768;
  const context = canvas.getContext('2d')!;
  let frame = 0;
  let timer: number | null = null;
  const paint = () => {
    frame += 1;
    context.fillStyle = `hsl(${(frame * 7) % 360}, 70%, 50%)`;
    context.fillRect(0, 0, canvas.width, canvas.height);
  };
  if (draw) timer = window.setInterval(paint, 33);
  const stream = canvas.captureStream(30);
  return { stream, stop: () => timer !== null && window.clearInterval(timer) };
}

let stopDrawing = () => undefined as unknown;

window.harness = {
  attachedAt: null,
  firstFrameAt: null,
  rects: [],
  recoveries: [],
  boxTop: 0,
  stopDrawing: () => stopDrawing(),
  start({ draw }) {
    const records = new TeacherShareStateMachine();
    const reception = new TeacherShareReception({
      records,
      timers: {
        now: () => performance.now(),
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        clearTimeout: (h) => window.clearTimeout(h as number),
      },
      log: console,
      getPeerConnection: () => null,
      signaling: () => null,
      sessionId: () => null,
    });
    const services = createReceiverServices({
      stores: records.stores,
      requestRecovery: async (input: RecoveryRequestInput) => {
        window.harness.recoveries.push({ at: performance.now(), source: input.source });
        return { requested: true, coalesced: false, reason: 'relayed' };
      },
      studentStreams: idleStudentStreamSources(),
    });
    const { stream, stop } = canvasStream(draw);
    stopDrawing = stop;
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute; left:40px; top:30px; width:800px; height:600px;';
    document.body.style.margin = '0';
    document.body.appendChild(box);
    window.harness.boxTop = box.getBoundingClientRect().top;
    reception.noteIncomingSession(TEACHER, { teacherShareSessionId: 'ts-e2e' });
    window.harness.attachedAt = performance.now();
    reception.syncTeacherShareReceiveProjection(TEACHER, stream, 'harness');
    createRoot(box).render(
      <ReceiverServicesContext.Provider value={services}>
        <OrvelTeacherShareReceiver
          clientId={TEACHER}
          style={{ width: '100%', height: '100%' }}
          onFirstFrame={() => {
            window.harness.firstFrameAt = performance.now();
          }}
          onContentRectChange={(rect) => window.harness.rects.push(rect)}
        />
      </ReceiverServicesContext.Provider>,
    );
  },
};

// The class leave that runs before the application exits. The screen that holds a room registers how to leave it
// (and, for a host with students, how to expel them first); the quit confirmation runs both within fixed limits.
// Called on the page's script thread only.
import { realTimers, type Timers } from '../http/timers';
import { bounded, type StepResult } from './bounded';

type ExitStep = () => Promise<unknown>;

const EXPEL_LIMIT_MS = 5_000;
const LEAVE_LIMIT_MS = 8_000;

interface ExitClassLeaveResult {
  expel: StepResult;
  leave: StepResult;
}

const TAG = '[AppExitClassLeave]';

export interface AppExitClassLeaveRegistry {
  registerClassLeaveStep(step: ExitStep): () => void;
  registerExpelStep(step: ExitStep): () => void;
  hasClassLeaveAndExpel(): boolean;
  runClassLeaveBeforeExit(options: { expelStudents: boolean }): Promise<ExitClassLeaveResult>;
}

export function createAppExitClassLeave(timers: Timers = realTimers): AppExitClassLeaveRegistry {
  // The last registration is the current one; unregistering an older one leaves the newer in place.
  let leaveStep: { step: ExitStep } | null = null;
  let expelStep: { step: ExitStep } | null = null;

  const run = async (name: string, entry: { step: ExitStep } | null, limitMs: number): Promise<StepResult> => {
    if (!entry) return 'none';
    const outcome = await bounded(entry.step, limitMs, timers);
    if (outcome.result === 'timeout') console.warn(`${TAG} ${name} timed out after ${limitMs} ms`);
    else if (outcome.result === 'failed') console.warn(`${TAG} ${name} failed:`, outcome.error);
    else console.info(`${TAG} ${name} done`);
    return outcome.result;
  };

  return {
    registerClassLeaveStep(step) {
      const entry = { step };
      leaveStep = entry;
      return () => {
        if (leaveStep === entry) leaveStep = null;
      };
    },
    registerExpelStep(step) {
      const entry = { step };
      expelStep = entry;
      return () => {
        if (expelStep === entry) expelStep = null;
      };
    },
    hasClassLeaveAndExpel: () => leaveStep !== null && expelStep !== null,
    async runClassLeaveBeforeExit({ expelStudents }) {
      const expel = expelStudents ? await run('expel', expelStep, EXPEL_LIMIT_MS) : 'none';
      const leave = await run('class leave', leaveStep, LEAVE_LIMIT_MS);
      console.info(`${TAG} exit step finished`, { expel, leave });
      return { expel, leave };
    },
  };
}

export const appExitClassLeave = createAppExitClassLeave();
export const { registerClassLeaveStep, registerExpelStep, hasClassLeaveAndExpel } = {
  registerClassLeaveStep: (step: ExitStep) => appExitClassLeave.registerClassLeaveStep(step),
  registerExpelStep: (step: ExitStep) => appExitClassLeave.registerExpelStep(step),
  hasClassLeaveAndExpel: () => appExitClassLeave.hasClassLeaveAndExpel(),
};

// Link and app results as the share panel collects them: the socket service is looked up until it exists (it may
// come after the panel), and each student's first result is the one that counts. Free of React.
import type { Timers } from '../../../services/http/timers';
import type { ShareResults } from './shareStatus';

type Json = Record<string, unknown>;

export const LOOKUP_INTERVAL_MS = 500;
export const LOOKUP_ATTEMPTS = 10;

export interface ResultCollectorDeps {
  lookup(): unknown;
  subscribe(service: unknown, callback: (data: Json) => void): () => void;
  timers: Timers;
  onChange(results: ShareResults): void;
  /** Logged once the lookups are used up. */
  giveUpText: string;
  log: Pick<Console, 'warn'>;
}

const studentOf = (data: Json): string | null => {
  for (const key of ['studentId', 'clientId', 'fromId', 'senderId']) {
    const value = data[key];
    if (typeof value === 'string' && value) return value;
  }
  return null;
};

/** Starts collecting; `clear` forgets the results, `stop` ends the lookups and the subscription. */
export function startResultCollector(deps: ResultCollectorDeps) {
  let results: ShareResults = {};
  let off: (() => void) | null = null;
  let timer: unknown = null;
  let stopped = false;

  const onResult = (data: Json) => {
    const student = studentOf(data);
    if (!student || Object.hasOwn(results, student)) return;
    results = { ...results, [student]: { success: data.success === true } };
    deps.onChange(results);
  };

  const attempt = (tries: number) => {
    timer = null;
    if (stopped) return;
    const service = deps.lookup();
    if (service) {
      off = deps.subscribe(service, onResult);
      return;
    }
    if (tries + 1 >= LOOKUP_ATTEMPTS) {
      deps.log.warn(deps.giveUpText);
      return;
    }
    timer = deps.timers.setTimeout(() => attempt(tries + 1), LOOKUP_INTERVAL_MS);
  };
  attempt(0);

  return {
    clear(): void {
      results = {};
      deps.onChange(results);
    },
    stop(): void {
      stopped = true;
      if (timer !== null) deps.timers.clearTimeout(timer);
      off?.();
      off = null;
    },
  };
}

export const URL_GIVE_UP =
  '[useUrlShareResults] ShareUrlSocketService not found after max retries - running in demo/mock mode';
export const APP_GIVE_UP = '[useAppLaunchResults] AppLauncherSocketService not found after max retries';

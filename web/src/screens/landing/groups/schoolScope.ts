// The teacher's school scope as the group dialog needs it (loaded once, reloaded on demand), and the class's school
// as the room names it: the trimmed code is remembered once seen, and the school counts as known once a code was
// seen or the room's school binding has synced.

/** The class's school as the room names it: its code, and whether it is known yet. */
export interface ClassSchool {
  known: boolean;
  code: string;
}

export type ScopeStatus = 'loading' | 'supported' | 'unavailable';

export interface SchoolScopeView {
  status(): ScopeStatus;
  /** The own school's code while supported, else "". */
  ownCode(): string;
  reload(): Promise<void>;
}

/** Loads the scope through `load` (supported with the own code, or unavailable) on start and on each reload. */
export function createSchoolScope(load: () => Promise<{ supported: boolean; ownCode: string | null }>) {
  let status: ScopeStatus = 'loading';
  let code = '';
  let running: Promise<void> | null = null;
  const reload = () => {
    status = 'loading';
    running ??= load()
      .then(
        (scope) => {
          status = scope.supported ? 'supported' : 'unavailable';
          code = scope.supported ? (scope.ownCode ?? '').trim() : '';
        },
        () => {
          status = 'unavailable';
          code = '';
        },
      )
      .finally(() => {
        running = null;
      });
    return running;
  };
  const view: SchoolScopeView = { status: () => status, ownCode: () => code, reload };
  return view;
}

/** Follows the room's school fields; `current()` is the class's school as the dialog uses it. */
export function createClassSchool() {
  let seen: string | null = null;
  let synced = false;
  return {
    update(schoolCode: unknown, bindingSynced: unknown): void {
      const code = typeof schoolCode === 'string' ? schoolCode.trim() : '';
      if (code) seen = code;
      synced = bindingSynced === true;
    },
    current: (): ClassSchool => ({ known: seen !== null || synced, code: seen ?? '' }),
  };
}

// `userActionTracker`: the last 50 user actions, sent along with component errors, and the page's session id.

export interface UserAction {
  timestamp: string;
  action: string;
  target?: string;
  details?: unknown;
}

const LIMIT = 50;

export function createUserActionTracker(now: () => number = () => Date.now(), random: () => number = Math.random) {
  const newSessionId = () => {
    let suffix = '';
    for (let i = 0; i < 7; i++) suffix += Math.floor(random() * 36).toString(36);
    return `${now()}-${suffix}`;
  };
  let actions: UserAction[] = [];
  let sessionId = newSessionId();

  return {
    track(action: string, target?: string, details?: unknown): void {
      actions.push({ timestamp: new Date(now()).toISOString(), action, target, details });
      if (actions.length > LIMIT) actions = actions.slice(-LIMIT);
    },
    getActions: (): UserAction[] => actions.map((entry) => ({ ...entry })),
    getSessionId: (): string => sessionId,
    clear(): void {
      actions = [];
      sessionId = newSessionId();
    },
  };
}

export type UserActionTracker = ReturnType<typeof createUserActionTracker>;

export const userActionTracker: UserActionTracker = createUserActionTracker();

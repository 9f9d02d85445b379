// The host's notice of raised hands: each hand newly raised gives an in-app toast and a "hand_raise" system
// notification, once per raise (a status that repeats a raised hand says nothing new).
import type { Profile } from './pickerModel';

type T = (key: string, ...args: unknown[]) => string;

export const HAND_RAISE_CHANNEL = 'hand_raise';

export interface HandRaiseNotifierDeps {
  toast(type: 'info', message: string): void;
  notify(channel: string, title: string, message: string): void;
  t: T;
}

export function createHandRaiseNotifier(deps: HandRaiseNotifierDeps) {
  let raised = new Set<string>();
  return {
    /** Called on every status change with the room's clients and whose hands are up now. */
    update(clients: Record<string, Profile> | undefined, handRaised: (id: string) => boolean): void {
      const now = new Set(Object.keys(clients ?? {}).filter((id) => handRaised(id)));
      for (const id of now) {
        if (raised.has(id)) continue;
        const userName = clients?.[id]?.userName;
        const name = typeof userName === 'string' && userName ? userName : id;
        const text = deps.t('handRaise.toast.raised', { name });
        deps.toast('info', text);
        deps.notify(HAND_RAISE_CHANNEL, text, name);
      }
      raised = now;
    },
  };
}

// A participant's overlay on the in-class screen, in the shell only.
import { useEffect, useState } from 'react';
import type { LandingDeps } from './landingDeps';
import type { ScreenRoom } from './landingRoom';
import { exposeOwnHand } from './e2eHandle';
import { createStudentOverlay, type StudentInfo } from './studentOverlay';

type T = (key: string, ...args: unknown[]) => string;

export interface StudentOverlayInputs {
  deps: LandingDeps;
  enabled: boolean;
  room: ScreenRoom | null;
  colors: Record<string, string>;
  t: T;
}

const THEME_KEYS = ['cosmicTeal', 'glassBorder', 'warmMoonlight', 'headerMenuActive', 'cosmicIndigo'];

const text = (value: unknown): string | null =>
  typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : null;

export function studentInfoOf(room: ScreenRoom | null): StudentInfo {
  const own = room?.currentClientId ? room.clients[room.currentClientId] : undefined;
  return {
    name: text(own?.userName) ?? '',
    studentId: text(own?.studentNumber) ?? text(own?.studentId),
    avatarUrl: text(own?.avatarUrl),
  };
}

export function useStudentOverlay(inputs: StudentOverlayInputs): void {
  const ports = inputs.deps.studentOverlay;
  const [latest] = useState(() => ({ current: inputs }));
  latest.current = inputs;
  const [overlay] = useState(() =>
    ports
      ? createStudentOverlay({
          ...ports,
          timers: inputs.deps.timers,
          info: () => studentInfoOf(latest.current.room),
          theme: () => {
            const colors = latest.current.colors;
            return Object.fromEntries(THEME_KEYS.map((k) => [k, colors[k]]).filter(([, v]) => !!v));
          },
          t: (key, ...args) => latest.current.t(key, ...args),
          toast: (type, message) => inputs.deps.toast(type, message),
          log: inputs.deps.log,
        })
      : null,
  );
  const enabled = inputs.enabled && overlay !== null;
  useEffect(() => {
    if (!enabled || !overlay) return;
    overlay.start();
    const hide = ports ? exposeOwnHand(ports.hand) : () => undefined;
    return () => {
      hide();
      overlay.stop();
    };
  }, [enabled, overlay, ports]);
}

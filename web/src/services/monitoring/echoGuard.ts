// The console echo guard. The page's console capture promotes console warnings and errors to monitoring events;
// lines that the router itself just printed, or that repeat an event it just routed, must not come back as a
// second event. The router remembers what it routed; the capture asks before forwarding.

const WINDOW_MS = 2_000;
const REMEMBERED = 32;

const normalise = (text: string) => text.replace(/\s+/g, ' ').trim().toLowerCase();
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

interface Remembered {
  message: string | null;
  code: string | null;
  at: number;
}

export function createEchoGuard(
  now: () => number = () => Date.now(),
  later: (fn: () => void) => void = (fn) => setTimeout(fn, 0),
) {
  let remembered: Remembered[] = [];
  let printing = 0;

  const forget = () => {
    const oldest = now() - WINDOW_MS;
    remembered = remembered.filter((entry) => entry.at >= oldest);
  };

  const echoes = (text: string) => {
    forget();
    const normalised = normalise(text);
    if (normalised.length < 12) return false;
    return remembered.some(
      (entry) =>
        (entry.message !== null && normalised.includes(entry.message)) ||
        (entry.code !== null && new RegExp(`(?<![a-z0-9_])${escapeRegExp(entry.code)}(?![a-z0-9_])`).test(normalised)),
    );
  };

  return {
    remember(code: string, message: string): void {
      if (code.startsWith('ORVEL_CONSOLE_')) return;
      const normalisedMessage = normalise(message);
      const normalisedCode = normalise(code);
      remembered.push({
        message: normalisedMessage.length >= 16 ? normalisedMessage : null,
        code: normalisedCode.length >= 12 ? normalisedCode : null,
        at: now(),
      });
      if (remembered.length > REMEMBERED) remembered = remembered.slice(-REMEMBERED);
    },
    // Marks the router's own console output while it prints.
    printing<T>(print: () => T): T {
      printing++;
      try {
        return print();
      } finally {
        printing--;
      }
    },
    isConsoleAdapterPrinting: (): boolean => printing > 0,
    forwardUnlessRecentlyRouted(text: string, forward: () => void): void {
      later(() => {
        if (!echoes(text)) forward();
      });
    },
  };
}

export type EchoGuard = ReturnType<typeof createEchoGuard>;

export const echoGuard: EchoGuard = createEchoGuard();

// The poll in class: binds the room's poll service to the screen, keeps it synchronised (at start, every 10 s and
// whenever the application becomes active), runs the user's actions one at a time, and decides which poll view is
// open. A failed action shows its "poll.error." key (anything else as "poll.error.failed") and syncs again.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { PollChoice, PollConfig, PollPacket } from '../../../services/poll/model';
import { PollPreview } from '../../../services/poll/preview';

export const POLL_SYNC_MS = 10_000;

/** The poll service as the screen uses it. */
export interface ClassPollService {
  subscribe(listener: (packet: PollPacket | null) => void): () => void;
  sync(): Promise<unknown>;
  start(config: PollConfig): Promise<unknown>;
  respond(choice: PollChoice): Promise<unknown>;
  close(): Promise<unknown>;
}

/** Where the "application became active" signal comes from; the page's is the window's focus and visibility. */
export interface ActiveSignal {
  subscribe(listener: () => void): () => void;
}

export const pageActiveSignal: ActiveSignal = {
  subscribe(listener) {
    const onVisibility = () => {
      if (document.visibilityState === 'visible') listener();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', listener);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', listener);
    };
  },
};

export const errorKeyOf = (error: unknown): string => {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.startsWith('poll.error.') ? message : 'poll.error.failed';
};

/** Runs tasks one after another; a task started while another runs waits for it. */
export function createActionQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>): Promise<T> => {
    const run = tail.then(task, task);
    tail = run.catch(() => undefined);
    return run;
  };
}

export function useClassPoll(opts: {
  service: ClassPollService | null;
  roomId: number | null;
  timers: Timers;
  active?: ActiveSignal;
  previewName(k: number): string;
}) {
  const { service, roomId, timers, active = pageActiveSignal, previewName } = opts;
  const [packet, setPacket] = useState<{ packet: PollPacket | null; arrivedAt: number }>({
    packet: null,
    arrivedAt: 0,
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [creatorOpen, setCreatorOpen] = useState(false);
  const [viewOpen, setViewOpen] = useState(false);
  const [preview, setPreview] = useState<{ model: PollPreview; startedAt: number } | null>(null);
  const [previewNow, setPreviewNow] = useState(0);
  const [queue] = useState(createActionQueue);
  const latest = useRef({ service, timers });
  latest.current = { service, timers };
  const seenPoll = useRef<string | null>(null);

  useEffect(() => {
    if (!service) return;
    return service.subscribe((next) => {
      setPacket({ packet: next, arrivedAt: latest.current.timers.now() });
      const id = next?.view?.snapshot.pollId ?? null;
      // A new poll opens its view for everyone in the room.
      if (id !== null && id !== seenPoll.current && next?.view?.snapshot.status === 'open') setViewOpen(true);
      seenPoll.current = id;
    });
  }, [service]);

  const sync = useCallback(() => {
    const current = latest.current.service;
    if (!current || roomId === null) return;
    current.sync().catch(() => undefined);
  }, [roomId]);

  useEffect(() => {
    if (!service || roomId === null) return;
    sync();
    let handle: unknown = null;
    const again = () => {
      handle = timers.setTimeout(() => {
        sync();
        again();
      }, POLL_SYNC_MS);
    };
    again();
    const off = active.subscribe(sync);
    return () => {
      timers.clearTimeout(handle);
      off();
    };
  }, [service, roomId, timers, active, sync]);

  const act = useCallback(
    async (task: (service: ClassPollService) => Promise<unknown>): Promise<boolean> => {
      const current = latest.current.service;
      if (!current) return false;
      return queue(async () => {
        setBusy(true);
        setError(null);
        try {
          await task(current);
          return true;
        } catch (caught) {
          setError(errorKeyOf(caught));
          current.sync().catch(() => undefined);
          return false;
        } finally {
          setBusy(false);
        }
      });
    },
    [queue],
  );

  // The local preview's clock: the packet is rebuilt on every tick while the preview runs.
  useEffect(() => {
    if (!preview) return;
    let handle: unknown = null;
    const tick = () => {
      setPreviewNow(timers.now());
      handle = timers.setTimeout(tick, 250);
    };
    tick();
    return () => timers.clearTimeout(handle);
  }, [preview, timers]);

  return {
    packet: packet.packet,
    arrivedAt: packet.arrivedAt,
    busy,
    error,
    creatorOpen,
    viewOpen,
    preview: preview
      ? { packet: preview.model.packet(Math.max(previewNow, preview.startedAt)), arrivedAt: previewNow }
      : null,
    openCreator: () => {
      setError(null);
      setCreatorOpen(true);
    },
    closeCreator: () => setCreatorOpen(false),
    openView: () => setViewOpen(true),
    closeView: () => setViewOpen(false),
    start: async (config: PollConfig) => {
      const ok = await act((current) => current.start(config));
      if (ok) {
        setCreatorOpen(false);
        setViewOpen(true);
      }
      return ok;
    },
    respond: (choice: PollChoice) => act((current) => current.respond(choice)),
    close: () => act((current) => current.close()),
    startPreview: (config: PollConfig) => {
      const now = timers.now();
      setPreviewNow(now);
      setPreview({ model: new PollPreview(config, now, previewName), startedAt: now });
    },
    respondInPreview: (choice: PollChoice) => {
      if (!preview) return;
      const refusal = preview.model.respond(choice, timers.now());
      setError(refusal);
      setPreviewNow(timers.now());
    },
    stopPreview: () => {
      setPreview(null);
      setError(null);
    },
  };
}

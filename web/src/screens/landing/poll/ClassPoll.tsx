// The poll as the in-class screen shows it: the host's entry in the header, the creator, the poll view (full screen
// for students), the local preview, and the return button to a live poll whose view was put away.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { currentServiceEndpoints } from '../../../services/endpoints';
import type { Timers } from '../../../services/http/timers';
import { returnButtonPlacement } from '../tools/classFunctions';
import { PollCreator } from './PollCreator';
import { PollResults } from './PollResults';
import { useClassPoll, type ActiveSignal, type ClassPollService } from './useClassPoll';

type T = (key: string, ...args: unknown[]) => string;

interface Colors {
  surface: string;
  border: string;
  text: string;
  textSecondary: string;
  primary: string;
  error: string;
}

function webOrigin(): string | null {
  try {
    return new URL(currentServiceEndpoints().serviceUrl).origin;
  } catch {
    return null;
  }
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => (typeof window === 'undefined' ? 1280 : window.innerWidth));
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export function useInClassPoll(opts: {
  service: ClassPollService | null;
  roomId: number | null;
  clients: Record<string, Record<string, unknown>> | undefined;
  isHost: boolean;
  connected: boolean;
  timers: Timers;
  confirm(title: string, message: string): Promise<boolean>;
  active?: ActiveSignal;
  locale: string;
  colors: Record<string, string>;
  t: T;
}): { entry: ReactNode; layer: ReactNode; asksStudent: boolean } {
  const { isHost, connected, timers, t } = opts;
  const theme = opts.colors;
  const colors: Colors = {
    surface: theme.surface,
    border: theme.border,
    text: theme.text,
    textSecondary: theme.textSecondary,
    primary: theme.primary,
    error: theme.error,
  };
  const poll = useClassPoll({
    service: opts.service,
    roomId: opts.roomId,
    timers,
    active: opts.active,
    previewName: (k) => t('poll.previewStudent', { number: k }),
  });
  const width = useWindowWidth();
  const origin = useMemo(webOrigin, []);
  const view = poll.packet?.view ?? null;
  const placement = returnButtonPlacement({
    // A closed poll is no live view: its return button goes with it.
    liveView: view?.snapshot.status === 'open',
    creatorOrViewOpen: poll.creatorOpen || poll.viewOpen || poll.preview !== null,
    isHost,
  });
  const returnButton = (
    <button type="button" data-testid="poll-return" onClick={poll.openView}>
      {view?.snapshot.config.title || t('poll.title')}
    </button>
  );

  const entry = (
    <>
      {isHost && opts.roomId !== null && (
        <button
          type="button"
          data-testid="landing-poll"
          onClick={() => (view?.snapshot.status === 'open' ? poll.openView() : poll.openCreator())}
        >
          {t('poll.title')}
        </button>
      )}
      {placement === 'top-bar' && returnButton}
    </>
  );

  const results = (snapshot: NonNullable<typeof view>['snapshot'], arrivedAt: number, preview: boolean) => (
    <PollResults
      key={snapshot.pollId}
      snapshot={snapshot}
      arrivedAt={arrivedAt}
      isHost={isHost && !preview}
      busy={poll.busy}
      connected={preview || connected}
      error={poll.error}
      now={() => timers.now()}
      windowWidth={width}
      onRespond={(choice) => (preview ? poll.respondInPreview(choice) : void poll.respond(choice))}
      onClose={() => void poll.close()}
      onNew={() => {
        poll.closeView();
        poll.openCreator();
      }}
      onHide={preview ? poll.stopPreview : poll.closeView}
      colors={colors}
      t={t}
    />
  );

  // The creator stays mounted under a preview so that returning from it keeps what was typed.
  const layer = (
    <>
      {isHost && poll.creatorOpen && (
        <PollCreator
          clients={opts.clients}
          connected={connected}
          busy={poll.busy}
          error={poll.error}
          locale={opts.locale}
          webOrigin={origin}
          now={() => timers.now()}
          confirm={opts.confirm}
          onStart={(config) => void poll.start(config)}
          onPreview={poll.startPreview}
          onClose={poll.closeCreator}
          colors={colors}
          t={t}
        />
      )}
      {poll.preview
        ? results(poll.preview.packet.view!.snapshot, poll.preview.arrivedAt, true)
        : poll.viewOpen && view && results(view.snapshot, poll.arrivedAt, false)}
      {placement === 'floating' && (
        <div style={{ position: 'absolute', right: 24, bottom: 24, zIndex: 30 }}>{returnButton}</div>
      )}
    </>
  );
  // An open poll's view in front of a student asks for a vote.
  const asksStudent = !isHost && poll.viewOpen && view?.snapshot.status === 'open';
  return { entry, layer, asksStudent };
}

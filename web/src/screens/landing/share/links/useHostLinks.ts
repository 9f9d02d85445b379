// The teacher's shared links on the in-class screen: a link copied to the clipboard is offered for sharing
// (accepting it opens the link tab with the link filled in), and the link tab's parts: the send through the
// share-url socket, the teacher's own opening of a link and focus mode for the chosen students.
//
// Page thread: a React hook; the clipboard watch runs on the screen's timers.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { LinkSignIn } from '../../../../browser/core/linkSignIn';
import type { Timers } from '../../../../services/http/timers';
import type { ShareUrlSocket } from '../../../../services/featureSockets/shareUrlSocket';
import { CLIPBOARD_TEXTS, createClipboardWatch } from './clipboardLinks';
import type { LinkSource } from './linkSend';
import type { OpenPlan, ShareRequest } from './linkRules';
import type { ShareLinkTabProps } from './ShareLinkTab';

export interface HostLinkDeps {
  source: LinkSource;
  openExternal(url: string): Promise<void>;
  readClipboard(): Promise<string>;
  /** The favourite links' settings screen. */
  openFavorites(): void;
}

export interface HostLinksInput {
  /** Without them the screen has no link tab and watches no clipboard. */
  links: HostLinkDeps | undefined;
  /** The clipboard is watched only for a host in the shell with a room. */
  watchClipboard: boolean;
  /** The room the watch belongs to: a new room starts a new watch. */
  roomKey: string | number | null;
  timers: Timers;
  studentCount: number;
  /** The room as it is now (read when a link is sent). */
  roomId(): string | number | null;
  shareUrlSocket(): ShareUrlSocket | null | undefined;
  /** Opens a link in the in-app browser; absent without one. */
  openInApp?(url: string, name: string, signIn?: LinkSignIn): void;
  focusOn(roomId: string | number, ids: string[]): Promise<unknown>;
  openLinkTab(): void;
  toast(type: 'info', message: string): void;
  log: Pick<Console, 'warn'>;
}

type LinkTabParts = Omit<ShareLinkTabProps, 'roomId' | 'notify' | 't' | 'timers'>;

export function useHostLinks(input: HostLinksInput) {
  const { links, watchClipboard, roomKey, timers } = input;
  const [prefill, setPrefill] = useState<string | null>(null);
  const [suggestion, setSuggestion] = useState<string | null>(null);
  const clipboardWatch = useMemo(
    () =>
      links && watchClipboard && roomKey !== null
        ? createClipboardWatch({ read: links.readClipboard, timers, onSuggest: setSuggestion })
        : null,
    [links, watchClipboard, roomKey, timers],
  );
  useEffect(() => {
    if (!clipboardWatch) return;
    clipboardWatch.start();
    return () => {
      clipboardWatch.stop();
      setSuggestion(null);
    };
  }, [clipboardWatch]);
  const dismissSuggestion = useCallback(
    (forThisClass: boolean) => {
      setSuggestion((current) => {
        if (current !== null) clipboardWatch?.dismiss(current, forThisClass);
        return null;
      });
    },
    [clipboardWatch],
  );
  const acceptSuggestion = (forThisClass: boolean) => {
    if (suggestion === null) return;
    clipboardWatch?.accept(suggestion, forThisClass);
    setSuggestion(null);
    if (input.studentCount === 0) {
      input.toast('info', CLIPBOARD_TEXTS.noStudents);
      return;
    }
    setPrefill(suggestion);
    input.openLinkTab();
  };
  const linkTab: LinkTabParts | undefined = links && {
    source: links.source,
    share: (request: ShareRequest) => {
      const service = input.shareUrlSocket();
      const roomId = input.roomId();
      if (!service || roomId == null) throw new Error('Failed to send share URL request');
      service.shareUrl(roomId, request.sharedUrlId, request.url, request.name, request.type, request.options);
    },
    openOwn: async (plan: OpenPlan) => {
      if (plan.kind === 'external') return links.openExternal(plan.url);
      if (!input.openInApp) throw new Error('in-app browser unavailable');
      // A link with sign-in settings opens at its sign-in page and signs in there.
      input.openInApp(plan.signIn?.loginPageUrl ?? plan.url, plan.name, plan.signIn);
    },
    focus: (ids: string[]) => {
      const roomId = input.roomId();
      return roomId == null ? Promise.resolve() : input.focusOn(roomId, ids);
    },
    goToFavorites: links.openFavorites,
    log: input.log,
  };
  return {
    suggestion,
    acceptSuggestion,
    dismissSuggestion,
    linkTab: linkTab && { ...linkTab, initialUrl: prefill },
    /** The panel closed: a handed-over link is not offered again. */
    clearPrefill: () => setPrefill(null),
  };
}

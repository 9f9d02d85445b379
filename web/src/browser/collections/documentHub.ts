// The document hub of one window: whoever wants a PDF, a video or an address shown in a browser tab asks here; the
// browser views listen for the tabs and the class screen for the requests to show the browser or put it aside.
import type { LinkSignIn } from '../core/linkSignIn';
import { documentKindOf, toFileUri, UNSUPPORTED_FORMAT_REASON } from './fileNames';

export interface DocumentTabRequest {
  uri: string;
  fileName: string;
}

export interface UrlTabRequest {
  url: string;
  name: string;
  /** A shared link's sign-in settings: the tab opens at `url`, the sign-in page, and signs in there. */
  signIn?: LinkSignIn;
}

type Listener<T> = (request: T) => void;

/** Takes an address before this window's browser does; `deliver` hands it to this window's browser after all. */
export type UrlRoute = (request: UrlTabRequest, deliver: () => void) => void;

function listenerSet<T>() {
  const listeners = new Set<Listener<T>>();
  return {
    add(listener: Listener<T>): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    notify(request: T): void {
      for (const listener of [...listeners]) {
        try {
          listener(request);
        } catch (error) {
          console.error('[DocumentHub] listener failed:', error);
        }
      }
    },
  };
}

export class DocumentHub {
  private readonly documents = listenerSet<DocumentTabRequest>();
  private readonly urls = listenerSet<UrlTabRequest>();
  private readonly browserOpen = listenerSet<void>();
  private readonly browserAside = listenerSet<void>();
  private urlRoute: UrlRoute | null = null;

  openDocumentInTab(uri: string, fileName: string): void {
    this.documents.notify({ uri, fileName });
    this.requestBrowserOpen();
  }

  openUrlInTab(url: string, name: string, signIn?: LinkSignIn): void {
    const request: UrlTabRequest = signIn ? { url, name, signIn } : { url, name };
    const deliver = () => {
      this.urls.notify(request);
      this.requestBrowserOpen();
    };
    const route = this.urlRoute;
    // A password stays in this window's browser: no route carries it to another window.
    if (!route || signIn) return deliver();
    try {
      route(request, deliver);
    } catch (error) {
      console.error('[DocumentHub] url route failed:', error);
      deliver();
    }
  }

  /** Installs the route addresses take; the returned removal leaves a route installed after it in place. */
  routeUrls(route: UrlRoute): () => void {
    this.urlRoute = route;
    return () => {
      if (this.urlRoute === route) this.urlRoute = null;
    };
  }

  onOpenDocumentInTab(listener: Listener<DocumentTabRequest>): () => void {
    return this.documents.add(listener);
  }

  onOpenUrlInTab(listener: Listener<UrlTabRequest>): () => void {
    return this.urls.add(listener);
  }

  onRequestBrowserOpen(listener: () => void): () => void {
    return this.browserOpen.add(listener);
  }

  requestBrowserOpen(): void {
    this.browserOpen.notify();
  }

  onRequestBrowserAside(listener: () => void): () => void {
    return this.browserAside.add(listener);
  }

  /** A window that asks the user for something is opening: a browser on screen makes way for it. */
  requestBrowserAside(): void {
    this.browserAside.notify();
  }
}

export const documentHub = new DocumentHub();

export type OpenFileResult = { ok: true } | { ok: false; reason: string };

export function openFileInBrowserTab(path: string, fileName: string, hub: DocumentHub = documentHub): OpenFileResult {
  try {
    if (!documentKindOf(fileName)) return { ok: false, reason: UNSUPPORTED_FORMAT_REASON };
    hub.openDocumentInTab(toFileUri(path), fileName);
    return { ok: true };
  } catch (error) {
    return { ok: false, reason: error instanceof Error ? error.message : String(error) };
  }
}

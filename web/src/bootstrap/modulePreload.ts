// Module preloading for engines without the "modulepreload" link relation: every such link in the document, and
// every one added later, has its address fetched once so the module is in the cache when it is imported. Engines
// that know the relation preload by themselves and this does nothing.

export interface PreloadEnvironment {
  document: Document;
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  MutationObserver: typeof MutationObserver;
}

const fetched = new WeakSet<HTMLLinkElement>();

function supportsModulePreload(doc: Document): boolean {
  try {
    const relList = doc.createElement('link').relList;
    return Boolean(relList && relList.supports && relList.supports('modulepreload'));
  } catch {
    return false;
  }
}

// What fetch() is told about one preload link: its integrity and referrer policy, and credentials by its
// cross-origin mode.
export function preloadRequest(link: HTMLLinkElement): RequestInit {
  const init: RequestInit = {};
  const integrity = link.getAttribute('integrity');
  const referrerPolicy = link.getAttribute('referrerpolicy');
  if (integrity) init.integrity = integrity;
  if (referrerPolicy) init.referrerPolicy = referrerPolicy as ReferrerPolicy;
  const mode = link.getAttribute('crossorigin');
  if (mode === 'use-credentials') init.credentials = 'include';
  else if (mode === 'anonymous' || mode === '') init.credentials = 'omit';
  else init.credentials = 'same-origin';
  return init;
}

function isPreloadLink(node: Node): node is HTMLLinkElement {
  return node.nodeName === 'LINK' && (node as HTMLLinkElement).rel === 'modulepreload';
}

export function installModulePreload(env?: PreloadEnvironment): void {
  const {
    document: doc,
    fetch: load,
    MutationObserver: Observer,
  } = env ?? {
    document,
    fetch: (url: string, init: RequestInit) => fetch(url, init),
    MutationObserver,
  };
  if (supportsModulePreload(doc)) return;

  const preload = (link: HTMLLinkElement) => {
    if (fetched.has(link)) return;
    fetched.add(link);
    // A failed preload costs nothing: the import itself loads the module.
    load(link.href, preloadRequest(link)).catch(() => undefined);
  };

  doc.querySelectorAll<HTMLLinkElement>('link[rel="modulepreload"]').forEach(preload);
  new Observer((mutations) => {
    for (const mutation of mutations) {
      if (mutation.type !== 'childList') continue;
      mutation.addedNodes.forEach((node) => {
        if (isPreloadLink(node)) preload(node);
      });
    }
  }).observe(doc, { childList: true, subtree: true });
}

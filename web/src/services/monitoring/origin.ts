// Normalised origins: scheme + "://" + host + ":" + port, lower case, with the default port filled in. Two URLs
// share an origin when their normalised forms are equal; anything malformed has none.

const DEFAULT_PORTS: Record<string, string> = { https: '443', http: '80' };

export function normalizeOrigin(url: string | null | undefined): string | null {
  if (typeof url !== 'string') return null;
  const text = url.trim();
  if (!/^[\x21-\x7e]+$/.test(text) || text.includes('\\')) return null;
  const match = /^([a-z][a-z0-9+.-]*):\/\/([^/?#]*)/i.exec(text);
  if (!match) return null;
  const scheme = match[1].toLowerCase();
  const authority = match[2].toLowerCase();
  if (!authority || authority.includes('@')) return null;
  const hostPort = /^(\[[0-9a-f:.]+\]|[^:[\]]+)(?::(\d*))?$/.exec(authority);
  if (!hostPort) return null;
  const host = hostPort[1];
  const port = hostPort[2] ? String(Number(hostPort[2])) : DEFAULT_PORTS[scheme];
  if (!port || Number(port) > 65_535) return null;
  return `${scheme}://${host}:${port}`;
}

export const sameOrigin = (a: string | null | undefined, b: string | null | undefined): boolean => {
  const left = normalizeOrigin(a);
  return left !== null && left === normalizeOrigin(b);
};

// Which site a saved sign-in belongs to: the key it is kept under on the classroom service, read from a page's
// address. Pure functions; any thread.

// The site's host name. A text without one ("school.kr:443" reads as a scheme) is cut by hand.
export function extractDomain(url: string): string {
  try {
    const host = new URL(url).hostname;
    if (host) return host;
    throw new Error('no host');
  } catch {
    return url
      .replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
      .replace(/^www\./i, '')
      .split(/[/:?#]/)[0];
  }
}

/**
 * The key a saved sign-in is kept and found under: the bare host for an https page on its default port (what every
 * earlier save wrote), else the page's whole origin, so that an http page or another port of the same host never
 * gets a password saved for the https site.
 */
export function credentialDomainOf(url: string): string {
  try {
    const page = new URL(url);
    if (page.hostname && (page.protocol === 'https:' || page.protocol === 'http:'))
      return page.protocol === 'https:' && page.port === '' ? page.hostname : page.origin;
  } catch {
    // a host without a scheme: read by hand below
  }
  return extractDomain(url);
}

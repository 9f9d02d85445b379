// Typed address-bar text to an address: web addresses stay, host-like text goes over https, anything else is a
// search with the web search service.
import { SEARCH_HOME_URL, SEARCH_URL } from '../hosts';

const HOST_LIKE = /^[a-zA-Z0-9][a-zA-Z0-9-_.]*\.[a-zA-Z]{2,}/;

export function normalizeAddress(input: string): string {
  const text = input.trim();
  if (text === '') return SEARCH_HOME_URL;
  if (text.startsWith('http://') || text.startsWith('https://')) return text;
  if (HOST_LIKE.test(text)) return `https://${text}`;
  return `${SEARCH_URL}?q=${encodeURIComponent(text)}`;
}

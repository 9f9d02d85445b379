import { describe, expect, it } from 'vitest';
import {
  DEFAULT_GLOBE_ICON,
  defaultFaviconFor,
  extractDisplayHost,
  isHostLike,
  normalizeUrlForCompare,
  parseHostLike,
  validateUrlInput,
} from './urlHelpers';
import { FAVICON_SERVICE_URL } from '../hosts';

describe('address helpers', () => {
  it.each([
    ['  HTTPS://Example.com///  ', 'https://example.com'],
    ['example.com/', 'https://example.com'],
    ['http://a.b/c/', 'http://a.b/c'],
    ['   ', ''],
  ])('normalizeUrlForCompare(%j) is %j', (input, expected) => {
    expect(normalizeUrlForCompare(input)).toBe(expected);
  });

  it.each([
    ['', ''],
    ['https://www.example.com:8080/path?q#x', 'example.com'],
    ['www.school.kr/abc', 'school.kr'],
    ['http://10.0.0.1:3000', '10.0.0.1'],
  ])('extractDisplayHost(%j) is %j', (input, expected) => {
    expect(extractDisplayHost(input)).toBe(expected);
  });

  it.each([
    ['10.0.0.256', null],
    ['10.0.0.255', { isIpv4Host: true }],
    ['example.com:65536', null],
    ['example.com:65535/path?x=1', { isIpv4Host: false }],
    ['https://학교.한국', { isIpv4Host: false }],
    ['http://192.168.0.10:8080/a', { isIpv4Host: true }],
    ['abc', null],
    ['exa mple.com', null],
  ])('parseHostLike(%j) is %j', (input, expected) => {
    expect(parseHostLike(input)).toEqual(expected);
    expect(isHostLike(input)).toBe(expected !== null);
  });

  it.each([
    ['', { valid: false, url: '', error: 'URL을 입력해주세요' }],
    ['   ', { valid: false, url: '', error: 'URL을 입력해주세요' }],
    ['10.0.0.1', { valid: true, url: 'http://10.0.0.1' }],
    ['example.com', { valid: true, url: 'https://example.com' }],
    // The address parser takes a single label as a host; the check follows the parser.
    ['abc', { valid: true, url: 'https://abc' }],
    ['http://ex ample', { valid: false, url: '', error: '올바른 URL 형식이 아닙니다' }],
  ])('validateUrlInput(%j)', (input, expected) => {
    expect(validateUrlInput(input)).toEqual(expected);
  });

  it('asks the favicon service by host, and shows the globe without one', () => {
    expect(defaultFaviconFor('https://www.example.com/a')).toBe(`${FAVICON_SERVICE_URL}?domain=www.example.com&sz=64`);
    expect(defaultFaviconFor('not an address')).toBe(DEFAULT_GLOBE_ICON);
    expect(DEFAULT_GLOBE_ICON.startsWith('data:image/svg+xml')).toBe(true);
  });
});

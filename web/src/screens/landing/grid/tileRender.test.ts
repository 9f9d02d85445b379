import { describe, expect, it } from 'vitest';
import { agedOutOf, createDoublePress, pictureOf, renderStateOf, shownHealth, type RenderInputs } from './tileRender';

const base: RenderInputs = {
  hasPicture: true,
  hasCachedImage: true,
  hasCommittedFrame: false,
  hasFallbackPicture: false,
  gate: 'allow',
  hasRetainedSnapshot: false,
  pendingRestore: false,
  agedOut: false,
  returnActive: false,
  returnEpoch: 0,
  alive: true,
};

describe('render state', () => {
  it.each<[string, Partial<RenderInputs>, string, string]>([
    ['no picture', { hasPicture: false, hasCachedImage: false }, 'waiting', 'no-thumbnail'],
    ['a committed frame', { hasCommittedFrame: true, gate: 'blocked' }, 'live', 'current-frame-commit-authoritative'],
    ['blocked with a cached picture', { gate: 'blocked' }, 'waiting', 'live-promotion-blocked-old-cache'],
    [
      'blocked without one',
      { gate: 'blocked', hasCachedImage: false, hasFallbackPicture: true },
      'waiting',
      'current-epoch-fresh-receipt-required',
    ],
    [
      'deferred with a retained snapshot while aged out',
      { gate: 'deferred', hasRetainedSnapshot: true, agedOut: true },
      'retained-valid-snapshot',
      'retained-valid-snapshot',
    ],
    ['deferred, a carry-over picture', { gate: 'deferred' }, 'retained-valid-snapshot', 'stale-carry-over-fallback'],
    ['pending restore', { pendingRestore: true }, 'stale-cache', 'pending_restore'],
    ['aged out', { agedOut: true }, 'stale-cache', 'receipt-aged-out'],
    ['held through a return', { returnActive: true, returnEpoch: 3, alive: false }, 'live', 'authority-hold'],
    ['aged out in a return', { returnActive: true, agedOut: true }, 'live', 'fresh-receipt'],
    ['fresh', {}, 'live', 'fresh-receipt'],
  ])('%s', (_, patch, renderState, reason) => {
    expect(renderStateOf({ ...base, ...patch })).toEqual({ renderState, reason });
  });
});

describe('aged out', () => {
  const entry = { deliveredAt: 1_000, receivedAt: 900, lastUpdate: 800 };
  it.each([
    [entry, false, false, 2_801, true],
    [entry, false, false, 2_800, false],
    [entry, true, false, 9_999, false],
    [entry, false, true, 9_999, false],
    [{ lastUpdate: 800 }, false, false, 2_601, true],
  ])('%o alive %s demo %s at %i: %s', (e, alive, demo, now, aged) => {
    expect(agedOutOf(e, alive, demo, now)).toBe(aged);
  });
});

describe('picture source', () => {
  const pictures = { committed: null, fallback: 'F', cached: 'C' };
  it.each([
    ['the policy names the cache', 'current-cache', false, false, false, pictures, 'current-cache', 'C'],
    [
      'the cache while a return prefers the fallback',
      'current-cache',
      false,
      true,
      false,
      pictures,
      'current-cache',
      'F',
    ],
    ['no policy, not authoritative', 'none', false, false, false, pictures, 'none', null],
    [
      'no policy, authoritative: the best there is',
      'none',
      true,
      false,
      false,
      pictures,
      'retained-valid-snapshot',
      'F',
    ],
    ['committed wins', 'none', true, false, false, { ...pictures, committed: 'K' }, 'committed-current-frame', 'K'],
    [
      'authoritative without pictures',
      'none',
      true,
      false,
      false,
      { committed: null, fallback: null, cached: null },
      'none',
      null,
    ],
  ] as const)('%s', (_, policySource, authoritative, returnActive, gateDeferred, pics, source, url) => {
    expect(pictureOf({ policySource, authoritative, returnActive, gateDeferred, ...pics })).toEqual({
      source,
      picture: url,
    });
  });
});

describe('health shown', () => {
  it.each([
    ['offline', 0, 'offline'],
    ['recovering', 2_999, 'healthy'],
    ['recovering', 3_000, 'recovering'],
    ['suspect', 10_000, 'healthy'],
  ])('%s for %i ms', (health, since, shown) => {
    expect(shownHealth(health, 0, since)).toBe(shown);
  });
});

describe('double press', () => {
  it.each([
    [600, true],
    [700, true],
    [800, false],
  ])('a second press %i ms later opens: %s', (gap, opens) => {
    const press = createDoublePress();
    expect(press('s1', 1_000)).toBe(false);
    expect(press('s1', 1_000 + gap)).toBe(opens);
  });

  it('presses on different tiles or a third press do not open', () => {
    const press = createDoublePress();
    press('s1', 0);
    expect(press('s2', 100)).toBe(false);
    expect(press('s2', 200)).toBe(true);
    expect(press('s2', 300)).toBe(false);
  });
});

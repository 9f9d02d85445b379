import { describe, expect, it } from 'vitest';
import {
  automationEntry,
  chooseForAutomation,
  loadSources,
  sourcesOfTab,
  type LoadState,
  type PickerSource,
} from './sourcePicker';

const screen = (index: number, name: string, x: number, y: number): PickerSource => ({
  id: `screen:${index}`,
  name,
  displayBounds: { x, y, width: 1920, height: 1080 },
});
const left = screen(0, 'DELL U2415', -1920, 0);
const origin = screen(1, 'LG HDR', 0, 0);
const named = screen(2, 'Built-in (Primary)', 1920, 0);
const notes: PickerSource = { id: 'window:42', name: 'Lesson notes' };
const board: PickerSource = { id: 'wgc-window:7', name: 'Whiteboard' };
const draft: PickerSource = { id: 'window:43', name: 'Plan [draft' };

describe('the automation choice', () => {
  it.each([
    ['by id', [left, origin, notes], { sourceId: 'window:42' }, notes],
    ['an unknown id chooses nothing', [left, origin], { sourceId: 'screen:9' }, null],
    ['by pattern, case-insensitive, among screens', [left, origin, notes], { namePattern: 'lg hdr' }, origin],
    ['by pattern among windows', [left, notes, board], { namePattern: '^white', sourceKind: 'window' }, board],
    [
      'a pattern that is no expression matches as text',
      [left, notes, draft],
      { namePattern: '[DRAFT', sourceKind: 'window' },
      draft,
    ],
    ['the one named primary first', [left, origin, named], {}, named],
    ['else the one at 0,0', [left, origin, notes], {}, origin],
    ['else the first screen', [left, notes], {}, left],
  ] as const)('%s', (_label, sources, choice, expected) => {
    expect(chooseForAutomation([...sources], choice)).toBe(expected);
  });

  it('publishes counts and selects through the picker', () => {
    const chosen: string[] = [];
    const entry = automationEntry(true, [left, origin, notes, board], (source) => chosen.push(source.id));
    expect(entry).toMatchObject({ visible: true, sourceCount: 4, counts: { screen: 2, window: 2 } });
    expect(entry.selectSource()).toBe(true);
    expect(entry.selectSource({ sourceId: 'nope' })).toBe(false);
    expect(chosen).toEqual(['screen:1']);
    expect(sourcesOfTab([left, notes, board], 'windows')).toEqual([notes, board]);
  });
});

describe('loading the sources', () => {
  const loader = (sources: PickerSource[], opts: { desktop?: boolean } = {}) => {
    const asked: string[] = [];
    return {
      asked,
      deps: {
        bridge: {
          getScreenSources: async () => sources,
          captureSourceThumbnail: async (source: PickerSource) => {
            asked.push(source.id);
            return `thumb-${source.id}`;
          },
        },
        isDesktop: () => opts.desktop ?? true,
        nativeCapture: async () => true,
        t: (key: string) => `text:${key}`,
      },
    };
  };

  it.each([
    ['outside the desktop shell', [left], { desktop: false }, 'text:errors.screenCaptureDesktopOnly'],
    ['an empty list', [], {}, 'text:errors.screenCaptureModuleNotFound'],
  ])('%s fails with its text', async (_label, sources, opts, message) => {
    const states: LoadState[] = [];
    await loadSources(
      loader(sources, opts).deps,
      (s) => states.push(s),
      () => true,
    );
    expect(states.at(-1)).toEqual({ phase: 'error', message });
  });

  it('shows the list first, then each thumbnail as it arrives, and stops when abandoned', async () => {
    const states: LoadState[] = [];
    const { deps, asked } = loader([left, { ...origin, thumbnail: 'given' }, notes]);
    await loadSources(
      deps,
      (s) => states.push(s),
      () => true,
    );
    const ready = states.filter((s) => s.phase === 'ready') as Extract<LoadState, { phase: 'ready' }>[];
    expect(ready[0].sources.map((s) => s.thumbnail ?? null)).toEqual([null, 'given', null]);
    expect(ready.at(-1)!.sources.map((s) => s.thumbnail)).toEqual(['thumb-screen:0', 'given', 'thumb-window:42']);
    expect(asked).toEqual(['screen:0', 'window:42']);

    let open = true;
    const abandoned = loader([left, notes]);
    const seen: LoadState[] = [];
    await loadSources(
      abandoned.deps,
      (s) => {
        seen.push(s);
        if (s.phase === 'ready') open = false;
      },
      () => open,
    );
    expect(abandoned.asked).toEqual(['screen:0']);
    expect(seen.filter((s) => s.phase === 'ready')).toHaveLength(1);
  });
});

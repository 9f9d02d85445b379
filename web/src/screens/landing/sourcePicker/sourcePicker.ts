// What the screen source picker shows and chooses: the screens and windows by tab, their loading with thumbnails
// fetched one by one after the list, and the automation's choice among them. Free of React; page thread.
import type { ScreenSource } from '../../../screenshare/native-broadcast/screenShareBridge';

export interface PickerSource extends ScreenSource {
  thumbnail?: string | null;
}

export type SourceTab = 'screens' | 'windows';
export type SourceKind = 'screen' | 'window';

export const kindOf = (id: string): SourceKind | null =>
  id.startsWith('screen:') ? 'screen' : /^(?:wgc-)?window:/.test(id) ? 'window' : null;

export const sourcesOfTab = (sources: PickerSource[], tab: SourceTab) =>
  sources.filter((source) => kindOf(source.id) === (tab === 'screens' ? 'screen' : 'window'));

export interface AutomationChoice {
  sourceId?: string;
  namePattern?: string;
  sourceKind?: SourceKind;
}

function nameMatcher(pattern: string): (name: string) => boolean {
  try {
    const expression = new RegExp(pattern, 'i');
    return (name) => expression.test(name);
  } catch {
    const lower = pattern.toLowerCase();
    return (name) => name.toLowerCase().includes(lower);
  }
}

/**
 * The automation's choice: by id; else by name among the sources of the kind ("screen" by default); else the one
 * named primary, the one at position 0,0, the first.
 */
export function chooseForAutomation(sources: PickerSource[], choice: AutomationChoice = {}): PickerSource | null {
  if (choice.sourceId) return sources.find((source) => source.id === choice.sourceId) ?? null;
  const kind = choice.sourceKind ?? 'screen';
  const ofKind = sources.filter((source) => kindOf(source.id) === kind);
  if (choice.namePattern) {
    const matches = nameMatcher(choice.namePattern);
    return ofKind.find((source) => matches(source.name)) ?? null;
  }
  return (
    ofKind.find((source) => /\bprimary\b/i.test(source.name)) ??
    ofKind.find((source) => source.displayBounds?.x === 0 && source.displayBounds?.y === 0) ??
    ofKind[0] ??
    null
  );
}

export interface SourceBridge {
  getScreenSources(): Promise<ScreenSource[]>;
  captureSourceThumbnail(source: ScreenSource): Promise<string | null>;
}

export interface LoaderDeps {
  bridge: SourceBridge;
  isDesktop(): boolean;
  nativeCapture(): Promise<boolean>;
  t(key: string): string;
}

export type LoadState =
  { phase: 'loading' } | { phase: 'error'; message: string } | { phase: 'ready'; sources: PickerSource[] };

/**
 * Loads the sources and then their missing thumbnails one at a time; `show` gets each new state. The pass is
 * abandoned (nothing more shown) once `current()` turns false: the dialog was hidden or reloaded.
 */
export async function loadSources(
  deps: LoaderDeps,
  show: (state: LoadState) => void,
  current: () => boolean,
): Promise<void> {
  show({ phase: 'loading' });
  if (!deps.isDesktop()) return show({ phase: 'error', message: deps.t('errors.screenCaptureDesktopOnly') });
  let sources: PickerSource[] = [];
  try {
    if (await deps.nativeCapture()) sources = await deps.bridge.getScreenSources();
  } catch {
    sources = [];
  }
  if (!current()) return;
  if (sources.length === 0) return show({ phase: 'error', message: deps.t('errors.screenCaptureModuleNotFound') });
  show({ phase: 'ready', sources });
  for (let index = 0; index < sources.length; index++) {
    if (sources[index].thumbnail) continue;
    const thumbnail = await deps.bridge.captureSourceThumbnail(sources[index]).catch(() => null);
    if (!current()) return;
    if (!thumbnail) continue;
    sources = sources.map((source, at) => (at === index ? { ...source, thumbnail } : source));
    show({ phase: 'ready', sources });
  }
}

/** What each picker with an automation id publishes for automation. */
export interface PickerAutomation {
  visible: boolean;
  sourceCount: number;
  ids: string[];
  names: string[];
  bounds: (ScreenSource['displayBounds'] | null)[];
  counts: { screen: number; window: number };
  selectSource(choice?: AutomationChoice): boolean;
}

const PICKERS_KEY = '__HALV_SCREEN_SOURCE_PICKERS__';

export function publishPicker(automationId: string, entry: PickerAutomation): () => void {
  const host = globalThis as unknown as Record<string, Record<string, PickerAutomation> | undefined>;
  const pickers = (host[PICKERS_KEY] ??= {});
  pickers[automationId] = entry;
  return () => {
    if (pickers[automationId] === entry) delete pickers[automationId];
  };
}

export function automationEntry(
  visible: boolean,
  sources: PickerSource[],
  select: (source: PickerSource) => void,
): PickerAutomation {
  return {
    visible,
    sourceCount: sources.length,
    ids: sources.map((source) => source.id),
    names: sources.map((source) => source.name),
    bounds: sources.map((source) => source.displayBounds ?? null),
    counts: {
      screen: sources.filter((source) => kindOf(source.id) === 'screen').length,
      window: sources.filter((source) => kindOf(source.id) === 'window').length,
    },
    selectSource: (choice) => {
      const chosen = chooseForAutomation(sources, choice);
      if (!chosen) return false;
      select(chosen);
      return true;
    },
  };
}

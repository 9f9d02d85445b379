// The share panel's shared state: which students are chosen, which tab shows, and how each tab's last share went
// per student. The provider stays mounted while the panel is hidden, so a running send keeps its view.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useFileTransfer, type FileTransferHookDeps } from '../../../hooks/useFileTransfer';
import type { Timers } from '../../../services/http/timers';
import { nameOf } from '../gridStudents';
import { APP_GIVE_UP, startResultCollector, URL_GIVE_UP } from './shareResults';
import { subscribeAppLauncher, type AppLauncherPort } from '../tools/classFunctions';
import {
  failedOf,
  fileStatuses,
  resultStatuses,
  type LastShareInfo,
  type ShareResults,
  type ShareStatus,
  type ShareTab,
} from './shareStatus';

type Json = Record<string, unknown>;

export const OUTSIDE_PROVIDER = 'useShareSelection must be used within ShareSelectionProvider';
export const FILE_STATUS_TICK_MS = 1_000;

interface UrlResultSource {
  onUrlResult(callback: (data: Json) => void): () => void;
}

export interface ShareSelectionDeps {
  timers: Timers;
  service<T>(name: string): T | null;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The file sender's parts; the page's own when absent. */
  fileTransfer?: FileTransferHookDeps;
}

export interface ShareStudent {
  id: string;
  name: string;
}

function useResultTab(
  deps: ShareSelectionDeps,
  lookup: () => unknown,
  subscribe: (service: unknown, callback: (data: Json) => void) => () => void,
  giveUpText: string,
) {
  const [results, setResults] = useState<ShareResults>({});
  const [lastInfo, setLastInfo] = useState<LastShareInfo | null>(null);
  const collector = useRef<ReturnType<typeof startResultCollector> | null>(null);
  const latest = useRef({ lookup, subscribe });
  latest.current = { lookup, subscribe };
  useEffect(() => {
    const started = startResultCollector({
      lookup: () => latest.current.lookup(),
      subscribe: (service, callback) => latest.current.subscribe(service, callback),
      timers: deps.timers,
      onChange: setResults,
      giveUpText,
      log: deps.log,
    });
    collector.current = started;
    return () => started.stop();
  }, [deps, giveUpText]);
  const statuses = useMemo(() => resultStatuses(lastInfo, results), [lastInfo, results]);
  return {
    results,
    lastInfo,
    statuses,
    clear: useCallback(() => collector.current?.clear(), []),
    setLastInfo,
    failedIds: useMemo(() => failedOf(statuses).filter((id) => statuses[id] === 'failed'), [statuses]),
    noResponseIds: useMemo(() => failedOf(statuses).filter((id) => statuses[id] === 'no-response'), [statuses]),
  };
}

function useShareSelectionState(props: ShareSelectionProviderProps) {
  const { deps, clients, visible } = props;
  const roomStudents = useMemo<ShareStudent[]>(
    () =>
      Object.entries(clients ?? {})
        .filter(([, profile]) => (profile as { type?: unknown } | null)?.type === 'student')
        .map(([id, profile]) => ({ id, name: nameOf(id, profile as Parameters<typeof nameOf>[1]) })),
    [clients],
  );
  // Names of everyone seen in the room, for the students a share targeted who have left it since.
  const knownNames = useRef(new Map<string, string>());
  for (const student of roomStudents) knownNames.current.set(student.id, student.name);
  const allIds = useMemo(() => roomStudents.map((s) => s.id), [roomStudents]);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [activeTab, setActiveTab] = useState<ShareTab>(props.initialTab ?? 'url');

  // Each showing starts with everyone chosen, unless everyone already is.
  const wasVisible = useRef(false);
  useEffect(() => {
    if (visible && !wasVisible.current) {
      setSelectedIds((current) =>
        allIds.every((id) => current.includes(id)) && current.length > 0 ? current : allIds,
      );
    }
    wasVisible.current = visible;
  }, [visible, allIds]);
  useEffect(() => {
    if (visible && props.initialTab) setActiveTab(props.initialTab);
  }, [visible, props.initialTab]);

  const urlResults = useResultTab(
    deps,
    () => deps.service<UrlResultSource>('shareUrl'),
    (service, callback) => (service as UrlResultSource).onUrlResult(callback),
    URL_GIVE_UP,
  );
  const appResults = useResultTab(
    deps,
    () => deps.service<AppLauncherPort>('appLauncher'),
    (service, callback) => subscribeAppLauncher(service as AppLauncherPort, { onLaunchResult: callback }),
    APP_GIVE_UP,
  );

  const transfer = useFileTransfer(true, deps.fileTransfer);
  const [lastFileInfo, setLastFileInfo] = useState<LastShareInfo | null>(null);
  // While a send runs its students' statuses depend on time: looked at again every second.
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!transfer.isTransferring) return;
    let handle = deps.timers.setTimeout(function again() {
      setTick((n) => n + 1);
      handle = deps.timers.setTimeout(again, FILE_STATUS_TICK_MS);
    }, FILE_STATUS_TICK_MS);
    return () => deps.timers.clearTimeout(handle);
  }, [transfer.isTransferring, deps]);
  const fileStatusMap = useMemo(
    () =>
      fileStatuses({
        last: lastFileInfo,
        isTransferring: transfer.isTransferring,
        progress: transfer.progress,
        result: transfer.transferResult,
        now: deps.timers.now(),
      }),
    // `tick` is the trigger: the statuses follow the clock while a send runs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lastFileInfo, transfer.isTransferring, transfer.progress, transfer.transferResult, deps, tick],
  );

  const studentStatuses = useMemo<Record<string, ShareStatus>>(
    () =>
      activeTab === 'url'
        ? urlResults.statuses
        : activeTab === 'app'
          ? appResults.statuses
          : activeTab === 'file'
            ? fileStatusMap
            : {},
    [activeTab, urlResults.statuses, appResults.statuses, fileStatusMap],
  );
  const failedStudentIds = useMemo(() => [...new Set(failedOf(studentStatuses))], [studentStatuses]);
  // A target that left the room stays listed with its status, so that its failure shows and it can be sent again.
  const students = useMemo(() => {
    const inRoom = new Set(allIds);
    const gone = Object.keys(studentStatuses)
      .filter((id) => !inRoom.has(id))
      .map((id) => ({ id, name: knownNames.current.get(id) ?? id }));
    return gone.length > 0 ? [...roomStudents, ...gone] : roomStudents;
  }, [roomStudents, allIds, studentStatuses]);
  const hasResults =
    activeTab === 'url'
      ? urlResults.lastInfo !== null
      : activeTab === 'app'
        ? appResults.lastInfo !== null
        : activeTab === 'file' && lastFileInfo !== null;

  return {
    students,
    allIds,
    selectedIds,
    selectAll: useCallback(() => setSelectedIds(allIds), [allIds]),
    deselectAll: useCallback(() => setSelectedIds([]), []),
    toggleStudent: useCallback(
      (id: string) =>
        setSelectedIds((current) => (current.includes(id) ? current.filter((s) => s !== id) : [...current, id])),
      [],
    ),
    setSelectedIds,
    activeTab,
    setActiveTab,
    studentStatuses,
    failedStudentIds,
    hasResults,
    urlResults: {
      results: urlResults.results,
      clear: urlResults.clear,
      setLastUrlInfo: urlResults.setLastInfo,
      failedIds: urlResults.failedIds,
      noResponseIds: urlResults.noResponseIds,
    },
    appResults: {
      results: appResults.results,
      clear: appResults.clear,
      setLastAppInfo: appResults.setLastInfo,
      failedIds: appResults.failedIds,
      noResponseIds: appResults.noResponseIds,
    },
    fileResults: { ...transfer, lastFileInfo, setLastFileInfo },
  };
}

export type ShareSelection = ReturnType<typeof useShareSelectionState>;

const ShareSelectionContext = createContext<ShareSelection | null>(null);

export interface ShareSelectionProviderProps {
  clients: Record<string, unknown> | null | undefined;
  roomCode: string | null;
  initialTab?: ShareTab;
  visible: boolean;
  deps: ShareSelectionDeps;
  children?: ReactNode;
}

export function ShareSelectionProvider(props: ShareSelectionProviderProps) {
  const value = useShareSelectionState(props);
  return <ShareSelectionContext.Provider value={value}>{props.children}</ShareSelectionContext.Provider>;
}

export function useShareSelection(): ShareSelection {
  const value = useContext(ShareSelectionContext);
  if (!value) throw new Error(OUTSIDE_PROVIDER);
  return value;
}

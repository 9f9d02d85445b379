// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FileTransferHookDeps } from '../../../hooks/useFileTransfer';
import type { ProgressEvent, TransferResult } from '../../../services/fileTransfer/send';
import { FakeTimers } from '../../../testing/fakeTimers';
import { LandingSharePanel } from './LandingSharePanel';
import { OUTSIDE_PROVIDER, ShareSelectionProvider, useShareSelection, type ShareSelectionDeps } from './ShareSelection';
import { ShareSidebar } from './ShareSidebar';
import { NOTICE_MS } from './SharePanel';
import { LOOKUP_ATTEMPTS, LOOKUP_INTERVAL_MS, URL_GIVE_UP } from './shareResults';

type Json = Record<string, unknown>;

afterEach(cleanup);

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

const clients = {
  teacher: { type: 'teacher', name: '선생님' },
  s1: { type: 'student', name: '김하나' },
  s2: { type: 'student', name: '이두리' },
  s3: { type: 'student', name: '박세나' },
};

function fakeTransfer() {
  let finish: (result: TransferResult) => void = () => undefined;
  let progress: (event: ProgressEvent) => void = () => undefined;
  const sendFile = vi.fn(
    (_path: string, _targets: string[], _room: unknown, _options: unknown, onProgress?: (e: ProgressEvent) => void) =>
      new Promise<TransferResult>((resolve) => {
        finish = resolve;
        progress = onProgress ?? (() => undefined);
      }),
  );
  const deps: FileTransferHookDeps = {
    transmitter: { sendFile: sendFile as never, cancelFile: async () => undefined },
    pickFile: async () => '/home/t/lesson.pdf',
    fileInfo: async () => ({ name: 'lesson.pdf', size: 2_000_000 }),
    notify: () => undefined,
    now: () => 0,
    t,
    log: { log: () => undefined, warn: () => undefined, error: () => undefined },
  };
  return { deps, sendFile, finish: (r: TransferResult) => finish(r), progress: (e: ProgressEvent) => progress(e) };
}

function setup(services: Record<string, unknown> = {}) {
  const timers = new FakeTimers();
  const transfer = fakeTransfer();
  transfer.deps.now = () => timers.now();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const deps: ShareSelectionDeps = {
    timers,
    service: <T,>(name: string) => (services[name] as T) ?? null,
    log,
    fileTransfer: transfer.deps,
  };
  const groups = {
    menu: [
      { id: 'all', name: '전체', type: 'all' as const, color: null, count: 3 },
      { id: 'g1', name: '1조', type: 'team' as const, color: '#FF6B6B', count: 2 },
    ],
    membersOf: (id: string) => (id === 'all' ? ['s1', 's2', 's3'] : id === 'g1' ? ['s1', 's3'] : []),
  };
  const props = {
    open: true,
    tab: 'file' as const,
    clients,
    roomCode: 'ROOM1',
    roomId: 7,
    groups,
    deps,
    focusModeOf: (id: string) => id === 's2',
    readImage: async () => new Uint8Array(),
    onClose: vi.fn(),
    t,
  };
  const view = render(<LandingSharePanel {...props} />);
  return { timers, transfer, log, props, view };
}

const badge = (id: string) => screen.queryByTestId(`share-badge-${id}`)?.textContent ?? null;
const summary = () => screen.getByTestId('share-summary').textContent;
const checked = (id: string) => (screen.getByTestId(`share-student-${id}`) as HTMLInputElement).checked;
const flush = () => act(async () => undefined);

describe('share panel', () => {
  it('useShareSelection outside its provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useShareSelection())).toThrow(OUTSIDE_PROVIDER);
  });

  it('opens with every student chosen, tabs in order, the group menu and the focus-mode notice', () => {
    setup();
    expect(screen.getAllByRole('tab').map((tab) => tab.dataset.testid)).toEqual([
      'share-tab-url',
      'share-tab-app',
      'share-tab-file',
      'share-tab-collectFile',
      'share-tab-collection',
    ]);
    expect(screen.getByTestId('share-tab-collectFile').textContent).toBe('파일 수집');
    expect(screen.getByTestId('share-panel').dataset.tab).toBe('file');
    expect(['s1', 's2', 's3'].map(checked)).toEqual([true, true, true]);
    expect(summary()).toBe('전체');
    expect(screen.getByTestId('share-file-focus-notice').textContent).toBe('fileTransfer.focusModeNotice');

    fireEvent.click(screen.getByTestId('share-summary'));
    fireEvent.click(screen.getByTestId('share-group-g1'));
    expect(['s1', 's2', 's3'].map(checked)).toEqual([true, false, true]);
    expect(summary()).toBe('1조');
    expect(screen.queryByTestId('share-file-focus-notice')).toBeNull();
    fireEvent.click(screen.getByTestId('share-student-s1'));
    expect(summary()).toBe('직접 선택');
    fireEvent.click(screen.getByTestId('share-student-s3'));
    expect(summary()).toBe('학생 선택');

    fireEvent.change(screen.getByTestId('share-search'), { target: { value: '없는' } });
    expect(screen.getByTestId('share-students-empty').textContent).toBe('검색 결과 없음');
  });

  it('sends the file to the chosen students; badges and the bar follow the send; the failed-only button resends', async () => {
    const { transfer, timers, view, props } = setup();
    fireEvent.click(screen.getByTestId('share-file-send'));
    expect(screen.getByTestId('share-notice').textContent).toBe('fileTransfer.errors.noFileSelected');
    act(() => timers.advance(NOTICE_MS));
    expect(screen.queryByTestId('share-notice')).toBeNull();

    fireEvent.click(screen.getByTestId('share-file-pick'));
    await flush();
    expect(screen.getByTestId('share-file-name').textContent).toContain('lesson.pdf');
    fireEvent.click(screen.getByTestId('share-file-send'));
    await flush();
    expect(transfer.sendFile).toHaveBeenCalledWith(
      '/home/t/lesson.pdf',
      ['s1', 's2', 's3'],
      7,
      expect.objectContaining({ autoOpenOnStudent: false }),
      expect.any(Function),
    );
    expect(['s1', 's2', 's3'].map(badge)).toEqual(Array(3).fill('shareModal.sidebar.status.pending'));

    act(() => transfer.progress({ stage: 'waiting_students', readyStudentIds: ['s1', 's2'], readyStudents: 2 }));
    act(() => timers.advance(3_000));
    expect(badge('s3')).toBe('shareModal.sidebar.status.delayed');
    const shown = screen.getByTestId('share-file-progress').dataset.percent;
    // The file's preparation comes after the readiness wait: the bar does not go back for it.
    act(() => transfer.progress({ stage: 'preparing', prepProgress: 0 }));
    expect(screen.getByTestId('share-file-progress').dataset.percent).toBe(shown);
    act(() => transfer.progress({ stage: 'transmitting', transmitProgress: 60, completedStudentIds: ['s1'] }));
    expect(screen.getByTestId('share-file-progress').dataset.percent).toBe('60');
    act(() => timers.advance(1_000));
    expect(badge('s1')).toBe('✓');
    // A verification that starts over maps below where the send was: the bar stays.
    act(() => transfer.progress({ stage: 'verifying', verifyProgress: 80 }));
    act(() => transfer.progress({ stage: 'retransmitting', retransmitProgress: 0 }));
    expect(screen.getByTestId('share-file-progress').dataset.percent).toBe('99');

    await act(async () =>
      transfer.finish({ success: true, fileId: 'f1', completedStudents: ['s1', 's2'], failedStudents: {} }),
    );
    expect(['s1', 's2', 's3'].map(badge)).toEqual(['✓', '✓', 'shareModal.sidebar.status.noResponse']);
    expect(screen.getByTestId('share-file-progress').dataset.percent).toBe('100');
    expect(screen.getByTestId('share-notice').textContent).toBe('fileTransfer.success.transmissionComplete');

    // A target that left the room stays listed with its status.
    const { s3: _gone, ...left } = clients;
    view.rerender(<LandingSharePanel {...props} clients={left} />);
    expect(badge('s3')).toBe('shareModal.sidebar.status.noResponse');

    const failedOnly = screen.getByTestId('share-failed-only') as HTMLButtonElement;
    expect(failedOnly.textContent).toBe('shareModal.sidebar.failedOnly{"count":1}');
    fireEvent.click(failedOnly);
    expect(['s1', 's2', 's3'].map(checked)).toEqual([false, false, true]);
    expect(summary()).toBe('실패만');
    fireEvent.click(screen.getByTestId('share-file-send'));
    await flush();
    expect(transfer.sendFile.mock.calls[1][1]).toEqual(['s3']);
  });

  it('a link target that never answers is no-response and chosen alone by the failed-only button', () => {
    let emit: (data: Json) => void = () => undefined;
    const shareUrl = { onUrlResult: (callback: (data: Json) => void) => ((emit = callback), () => undefined) };
    const services: Record<string, unknown> = {};
    const timers = new FakeTimers();
    const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const deps: ShareSelectionDeps = {
      timers,
      service: <T,>(name: string) => (services[name] as T) ?? null,
      log,
      fileTransfer: fakeTransfer().deps,
    };
    let selection: ReturnType<typeof useShareSelection> | null = null;
    function Probe() {
      selection = useShareSelection();
      return null;
    }
    const groups = { menu: [], membersOf: () => [] };
    render(
      <ShareSelectionProvider clients={clients} roomCode="ROOM1" initialTab="url" visible deps={deps}>
        <ShareSidebar groups={groups} t={t} />
        <Probe />
      </ShareSelectionProvider>,
    );
    // The service comes a little after the panel.
    services.shareUrl = shareUrl;
    act(() => timers.advance(LOOKUP_INTERVAL_MS));
    expect(selection!.hasResults).toBe(false);
    act(() => selection!.urlResults.setLastUrlInfo({ targetStudentIds: ['s1', 's2'], startedAt: timers.now() }));
    act(() => emit({ studentId: 's1', success: true }));
    act(() => emit({ studentId: 's1', success: false }));
    expect(selection!.studentStatuses).toEqual({ s1: 'success', s2: 'no-response' });
    expect(selection!.urlResults.noResponseIds).toEqual(['s2']);
    expect(selection!.hasResults).toBe(true);
    expect(badge('s2')).toBe('shareModal.sidebar.status.noResponse');
    fireEvent.click(screen.getByTestId('share-failed-only'));
    expect(['s1', 's2', 's3'].map(checked)).toEqual([false, true, false]);
    expect(summary()).toBe('실패만');
    fireEvent.click(screen.getByTestId('share-summary'));
    expect(screen.getByTestId('share-group-empty').textContent).toBe('모둠/태그 없음 — 모둠설정에서 추가하세요');
    expect(log.warn).not.toHaveBeenCalledWith(URL_GIVE_UP);
  });

  it('gives up looking for the link service after ten tries', () => {
    const { timers, log } = setup();
    act(() => timers.advance(LOOKUP_INTERVAL_MS * LOOKUP_ATTEMPTS));
    expect(log.warn).toHaveBeenCalledWith(URL_GIVE_UP);
  });
});

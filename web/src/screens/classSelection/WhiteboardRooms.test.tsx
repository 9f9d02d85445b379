import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { WhiteboardRooms, type WhiteboardRoom } from './WhiteboardRooms';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const flush = () => act(async () => Promise.resolve());

function show(load: () => Promise<WhiteboardRoom[]>) {
  const joined: string[] = [];
  const view = render(
    <HalvThemeProvider store={memory()}>
      <WhiteboardRooms load={load} onJoin={(code) => joined.push(code)} />
    </HalvThemeProvider>,
  );
  return { view, joined };
}

describe('the whiteboard room list', () => {
  it('lists the open rooms and joins the one pressed', async () => {
    const { view, joined } = show(async () => [
      { roomCode: '123456', hostName: '김선생', clientCount: 3 },
      { roomCode: '654321', hostName: '', clientCount: null },
    ]);
    await flush();
    expect(view.getByTestId('whiteboard-room-123456').textContent).toBe('김선생123456 · 3명');
    expect(view.getByTestId('whiteboard-room-654321').textContent).toBe('654321654321');
    fireEvent.click(view.getByTestId('whiteboard-room-654321'));
    expect(joined).toEqual(['654321']);
  });

  it('says when there is none or the list failed, and refreshes on request', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answers: (() => Promise<WhiteboardRoom[]>)[] = [
      () => Promise.reject(new Error('HTTP 403')),
      async () => [],
      async () => [{ roomCode: '111111', hostName: '이선생', clientCount: 0 }],
    ];
    const { view } = show(() => answers.shift()!());
    await flush();
    expect(view.getByRole('alert').textContent).toBe('수업 목록을 불러오지 못했습니다.');
    fireEvent.click(view.getByTestId('whiteboard-rooms-refresh'));
    await flush();
    expect(view.getByTestId('whiteboard-rooms').textContent).toContain('열린 수업이 없습니다.');
    fireEvent.click(view.getByTestId('whiteboard-rooms-refresh'));
    await flush();
    expect(view.getByTestId('whiteboard-room-111111')).toBeTruthy();
  });
});

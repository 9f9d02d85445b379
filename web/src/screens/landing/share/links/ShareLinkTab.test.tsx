// @vitest-environment jsdom
// The link tab inside the share panel, as a teacher uses it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FavoriteUrl, SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';
import { FakeTimers } from '../../../../testing/fakeTimers';
import { LandingSharePanel } from '../LandingSharePanel';
import type { ShareRequest } from './linkRules';

afterEach(cleanup);

type Json = Record<string, unknown>;
const t = (key: string) => key;
const clients = {
  teacher: { type: 'teacher' },
  s1: { type: 'student', name: '김하나' },
  s2: { type: 'student', name: '이두리' },
};
const portal: SharedUrl = {
  id: 2,
  url: 'https://portal.example/',
  name: '포털',
  type: 'auto_login',
  autoLoginConfig: {
    teacherConfig: { enabled: true, loginPageUrl: 'https://portal.example/login', password: 'teacher-secret' },
    studentConfig: { enabled: true, loginPageUrl: 'https://portal.example/login', password: 'student-secret' },
  },
};

async function setup(favorites: FavoriteUrl[], initialUrl: string | null = null) {
  const timers = new FakeTimers();
  let report: (data: Json) => void = () => undefined;
  const shareUrl = { onUrlResult: (callback: (data: Json) => void) => ((report = callback), () => undefined) };
  const share = vi.fn((request: ShareRequest) => void request);
  const openOwn = vi.fn(async () => undefined);
  const focus = vi.fn(async () => undefined);
  const goToFavorites = vi.fn();
  render(
    <LandingSharePanel
      open
      tab="url"
      clients={clients}
      roomCode="ROOM1"
      roomId={7}
      groups={{ menu: [], membersOf: () => [] }}
      deps={{ timers, service: <T,>(name: string) => (name === 'shareUrl' ? (shareUrl as T) : null), log: console }}
      focusModeOf={() => false}
      readImage={async () => new Uint8Array()}
      onClose={() => undefined}
      link={{
        source: { getSharedUrls: async () => [portal], getUserFavorites: async () => favorites },
        share,
        openOwn,
        focus,
        goToFavorites,
        initialUrl,
        log: { warn: vi.fn() },
      }}
      t={t}
    />,
  );
  await act(async () => undefined);
  return { share, openOwn, focus, goToFavorites, report: (data: Json) => act(() => report(data)) };
}

describe('the link tab', () => {
  it('sends a favourite catalogue entry to everyone without a target list and shows each result', async () => {
    const view = await setup([{ id: 9, url: 'HTTPS://PORTAL.EXAMPLE', name: 'mine' }]);
    fireEvent.click(screen.getByText('포털'));
    expect(screen.getByTestId('share-link-sign-in')).toHaveProperty('checked', true);
    expect(screen.getByTestId('share-link-send').textContent).toBe('전송 (2명)');
    await act(async () => fireEvent.click(screen.getByTestId('share-link-send')));
    const request = view.share.mock.calls[0][0];
    expect(request).toMatchObject({ sharedUrlId: 2, type: 'auto_login', options: { browserType: 'inapp' } });
    expect(request.options.targetStudents).toBeUndefined();
    expect(JSON.stringify(request)).not.toContain('teacher-secret');
    expect(view.focus).toHaveBeenCalledWith(['s1', 's2']);
    expect(screen.getByTestId('share-notice').textContent).toBe('2명에게 URL을 전송했습니다.');
    view.report({ studentId: 's1', success: true });
    view.report({ studentId: 's2', success: false });
    expect(screen.getByTestId('share-badge-s1').textContent).toBe('✓');
    expect(screen.getByTestId('share-badge-s2').dataset.status).toBe('failed');
  });

  it('sends a typed address to the chosen students only, and opens it on the own screen when asked', async () => {
    const view = await setup([{ id: 9, url: 'https://other.example', name: 'mine' }]);
    fireEvent.click(screen.getByTestId('share-student-s2'));
    fireEvent.change(screen.getByTestId('share-link-input'), { target: { value: '192.168.0.10:8080/a' } });
    fireEvent.keyDown(screen.getByTestId('share-link-input'), { key: 'Enter' });
    fireEvent.click(screen.getByTestId('share-link-browser-default'));
    fireEvent.click(screen.getByTestId('share-link-open-own'));
    fireEvent.click(screen.getByTestId('share-link-focus'));
    await act(async () => fireEvent.click(screen.getByTestId('share-link-send')));
    expect(view.openOwn).toHaveBeenCalledWith({ kind: 'external', url: 'http://192.168.0.10:8080/a' });
    expect(view.share.mock.calls[0][0]).toMatchObject({
      sharedUrlId: 0,
      url: 'http://192.168.0.10:8080/a',
      options: { targetStudents: ['s1'], browserType: 'default' },
    });
    expect(view.focus).not.toHaveBeenCalled();
  });

  it('tells a bad typed address, and without favourites leads to the favourites screen', async () => {
    const view = await setup([], 'https://copied.example/page');
    expect(screen.getByTestId('share-link-input')).toHaveProperty('value', 'https://copied.example/page');
    expect(screen.getByText('등록된 즐겨찾기 URL이 없습니다')).toBeTruthy();
    fireEvent.click(screen.getByTestId('share-link-add-favorites'));
    expect(view.goToFavorites).toHaveBeenCalled();
    fireEvent.change(screen.getByTestId('share-link-input'), { target: { value: 'example.com:65536' } });
    fireEvent.click(screen.getByTestId('share-link-go'));
    expect(screen.getByTestId('share-notice').textContent).toBe('올바른 URL 형식이 아닙니다');
    expect(screen.queryByTestId('share-link-options')).toBeNull();
  });
});

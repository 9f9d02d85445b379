// The link tab's two steps that talk to the outside: loading what it offers (one more try 100 ms after a 401) and
// sending a link (own screen, students, focus mode) with the panel's notices. Free of React.
import { isHttpError } from '../../../../services/http/client';
import type { Timers } from '../../../../services/http/timers';
import type { FavoriteUrl, SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';
import type { LastShareInfo } from '../../share/shareStatus';
import type { NoticeType } from '../ShareFileTab';
import { offeredLinks, ownOpen, shareRequest, type LinkOptions, type OpenPlan, type ShareRequest } from './linkRules';

export const LINK_TEXTS = {
  loadFailed: 'URL을 불러올 수 없음',
  noFavorites: '등록된 즐겨찾기 URL이 없습니다',
  addFavorites: '즐겨찾기 추가하기',
  placeholder: 'URL 입력 또는 검색...',
  go: '이동',
  back: '← 뒤로',
  browser: '브라우저',
  inapp: '인앱',
  system: '기본',
  openOwn: '나도 열기',
  openOwnHint: '내 화면에서도 URL 열기',
  autoLogin: '자동 로그인',
  autoLoginHint: '저장된 계정으로 자동 로그인',
  smartLogin: '스마트 로그인',
  smartLoginHint: '로그인 폼을 자동 탐지하여 로그인',
  focusHint: '대상 학생에게 AI Focus 자동 활성화',
  noLink: 'URL을 먼저 선택해주세요.',
  noTarget: '학생을 선택하거나 "나도 열기"를 활성화해주세요.',
  sent: '명에게 URL을 전송했습니다.',
  failed: 'URL 공유에 실패했습니다.',
} as const;

export const sendLabel = (count: number) => `전송 (${count}명)`;

export const RETRY_AFTER_401_MS = 100;

export interface LinkSource {
  getSharedUrls(): Promise<SharedUrl[]>;
  getUserFavorites(): Promise<FavoriteUrl[]>;
}

const unauthorized = (error: unknown) => isHttpError(error) && error.response?.status === 401;

/** The offered links, or null when they could not be loaded. */
export async function loadOfferedLinks(
  source: LinkSource,
  timers: Pick<Timers, 'setTimeout'>,
  log: Pick<Console, 'warn'>,
): Promise<{ links: SharedUrl[]; favorites: number } | null> {
  const attempt = async () => {
    const [catalogue, favorites] = await Promise.all([source.getSharedUrls(), source.getUserFavorites()]);
    return { links: offeredLinks(catalogue, favorites), favorites: favorites.length };
  };
  try {
    return await attempt();
  } catch (error) {
    if (!unauthorized(error)) {
      log.warn('[ShareUrlTab] Failed to load URLs:', error);
      return null;
    }
  }
  await new Promise<void>((resolve) => timers.setTimeout(resolve, RETRY_AFTER_401_MS));
  try {
    return await attempt();
  } catch (error) {
    log.warn('[ShareUrlTab] Failed to load URLs after retry:', error);
    return null;
  }
}

export interface LinkSendDeps {
  roomId: string | number;
  /** How many students the panel lists for the room. */
  studentCount: number;
  share(request: ShareRequest): void;
  openOwn(plan: OpenPlan): Promise<void>;
  /** Switches the students' touch-control option "focusMode" on. */
  focus(studentIds: string[]): Promise<unknown>;
  clearResults(): void;
  setLastInfo(info: LastShareInfo): void;
  now(): number;
  notify(type: NoticeType, message: string): void;
  log: Pick<Console, 'warn'>;
}

/** Sends `link` to `targets` (and opens it here when asked); true when it went. */
export async function sendLink(
  deps: LinkSendDeps,
  link: SharedUrl | null,
  options: LinkOptions,
  targets: readonly string[],
): Promise<boolean> {
  if (!link) {
    deps.notify('error', LINK_TEXTS.noLink);
    return false;
  }
  if (targets.length === 0 && !options.openOwn) {
    deps.notify('error', LINK_TEXTS.noTarget);
    return false;
  }
  try {
    deps.clearResults();
    if (targets.length > 0) {
      deps.setLastInfo({ targetStudentIds: [...targets], startedAt: deps.now() });
    }
    if (options.openOwn) await deps.openOwn(ownOpen(link, options));
    if (targets.length > 0) {
      deps.share(shareRequest(link, options, targets, deps.studentCount));
      deps.notify('success', `${targets.length}${LINK_TEXTS.sent}`);
      if (options.focusMode) {
        await deps
          .focus([...targets])
          .catch((error: unknown) => deps.log.warn('[ShareUrlTab] Focus mode failed:', error));
      }
    }
    return true;
  } catch (error) {
    deps.notify('error', (error instanceof Error && error.message) || LINK_TEXTS.failed);
    return false;
  }
}

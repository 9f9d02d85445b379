// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../../testing/fakeTimers';
import { LandingSharePanel } from '../LandingSharePanel';
import { TeacherCollection } from './teacherCollection';

type Json = Record<string, unknown>;
afterEach(cleanup);

const clients = {
  teacher: { type: 'teacher', name: '선생님' },
  s1: { type: 'student', userName: '김하나' },
  s2: { type: 'student', userName: '이두리' },
};

function setup(openSubmitted = vi.fn(async () => undefined)) {
  const opened: Json[] = [];
  let relay: (data: Json) => void = () => undefined;
  const socket = {
    openCollection: async (request: Json) => {
      opened.push(request);
      return {};
    },
    closeCollection: async () => undefined,
    onSubmissionStatus: (callback: (data: Json) => void) => {
      relay = callback;
      return () => undefined;
    },
  };
  const timers = new FakeTimers();
  const teacher = new TeacherCollection({ socket: () => socket, now: () => 1000, random: () => 0 });
  const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };
  render(
    <LandingSharePanel
      open
      tab="collectFile"
      clients={clients}
      roomCode="ROOM1"
      roomId={7}
      groups={{ menu: [], membersOf: () => [] }}
      deps={{ timers, service: () => null, log: quiet }}
      focusModeOf={() => false}
      readImage={async () => new Uint8Array()}
      onClose={() => undefined}
      collection={{ teacher, openSubmitted }}
      t={(key) => key}
    />,
  );
  return { opened, relay: (data: Json) => act(() => relay(data)), teacher };
}

const click = (id: string) => act(async () => void fireEvent.click(screen.getByTestId(id)));
const pressed = () =>
  ['any', 'pdf', 'image', 'document'].filter((t) => screen.getByTestId(`collect-type-${t}`).ariaPressed === 'true');

describe('the collect tab', () => {
  it('opens a collection from the form and shows the live tally, then closes and starts over', async () => {
    const { opened, relay, teacher } = setup();
    expect(screen.getByTestId('collect-title').getAttribute('placeholder')).toBe('예시) 수업 활동지 제출');
    await click('collect-type-image');
    await click('collect-type-pdf');
    expect(pressed()).toEqual(['pdf', 'image']);
    await click('collect-type-any');
    expect(pressed()).toEqual(['any']);
    await click('collect-type-pdf');
    for (let i = 0; i < 6; i += 1) await click('collect-max-up');
    expect(screen.getByTestId('collect-max').textContent).toBe('5');
    await click('collect-max-down');
    await click('collect-max-down');
    await click('collect-max-down');

    // Nobody chosen: no start, and the text says why.
    await click('share-select-all');
    expect(screen.getByTestId('collect-no-targets').textContent).toBe('파일을 제출할 학생을 선택해주세요.');
    expect((screen.getByTestId('collect-start') as HTMLButtonElement).disabled).toBe(true);
    await click('share-select-all');

    await click('collect-start');
    expect(opened).toEqual([
      expect.objectContaining({
        title: '파일 제출',
        targetClientIds: ['s1', 's2'],
        allowedTypes: ['pdf'],
        maxFiles: 2,
        autoOpen: true,
      }),
    ]);
    expect(screen.getByTestId('share-notice').textContent).toBe('파일 수집을 시작했습니다.');
    expect(screen.getByTestId('collect-counts').textContent).toBe('제출 0/2 · 업로드 중 0 · 실패 0');

    const collectionId = teacher.getState().collectionId;
    relay({
      collectionId,
      studentClientId: 's1',
      status: 'submitted',
      fileId: 'f1',
      fileName: 'a.pdf',
      submittedCount: 1,
    });
    relay({ collectionId, studentClientId: 's2', status: 'uploading' });
    expect(screen.getByTestId('collect-counts').textContent).toBe('제출 1/2 · 업로드 중 1 · 실패 0');
    expect(screen.getByTestId('collect-row-s1').textContent).toContain('김하나');

    await click('collect-close');
    expect(screen.getByTestId('collect-row-s2').dataset.status).toBe('failed');
    expect(screen.getByTestId('collect-row-s2').textContent).toContain('수집 종료로 제출 취소');
    expect(screen.getByTestId('collect-counts').textContent).toBe('제출 1/2 · 업로드 중 0 · 실패 1');
    expect(screen.getByTestId('share-notice').textContent).toBe('파일 수집을 종료했습니다.');
    await click('collect-new');
    expect(screen.getByTestId('collect-tab').dataset.status).toBe('idle');
  });

  it('opens a submitted file by its id and shows why it cannot', async () => {
    const openSubmitted = vi.fn(async () => {
      throw new Error('수집한 파일을 찾을 수 없습니다.');
    });
    const { relay, teacher } = setup(openSubmitted);
    await click('collect-start');
    relay({ collectionId: teacher.getState().collectionId, studentClientId: 's1', status: 'submitted', fileId: 'f1' });
    await click('collect-row-open');
    expect(openSubmitted).toHaveBeenCalledWith('f1');
    expect(screen.getByTestId('share-notice').textContent).toBe('수집한 파일을 찾을 수 없습니다.');
  });
});

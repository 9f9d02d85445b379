import { describe, expect, it, vi } from 'vitest';
import type { AllowedType } from './collectTypes';
import { openCollectedFile } from './openCollected';

describe('opening a collected file', () => {
  const history = [
    { fileId: 'f1', fileName: 'a.pdf', filePath: '/d/a.pdf' },
    { fileId: 'f2', fileName: 'b.png', filePath: '/d/b.png' },
    { fileId: 'f3', fileName: 'run.sh', filePath: '/d/run.sh' },
  ];
  const run = async (fileId: string, allowedTypes: AllowedType[], viewer = true) => {
    const deps = {
      history: () => history,
      allowedTypes,
      openPdf: viewer ? vi.fn() : undefined,
      openWithSystem: vi.fn(async () => undefined),
      closePanel: vi.fn(),
    };
    const outcome = await openCollectedFile(deps, fileId).then(
      () => 'opened',
      (error: Error) => error.message,
    );
    return {
      outcome,
      viewer: deps.openPdf?.mock.calls ?? null,
      system: deps.openWithSystem.mock.calls,
      closed: deps.closePanel.mock.calls.length,
    };
  };

  it.each<[string, string, AllowedType[], boolean, object]>([
    [
      'a PDF in the viewer, closing the panel',
      'f1',
      ['pdf'],
      true,
      { viewer: [['/d/a.pdf', 'a.pdf']], system: [], closed: 1 },
    ],
    ['a PDF with the system without a viewer', 'f1', ['pdf'], false, { system: [['/d/a.pdf']], closed: 0 }],
    ['a picture with the system', 'f2', ['image'], true, { system: [['/d/b.png']], closed: 0 }],
    ['an unknown id', 'nope', ['any'], true, { outcome: '수집한 파일을 찾을 수 없습니다.', system: [] }],
    [
      'a type the collection does not take',
      'f2',
      ['pdf'],
      true,
      { outcome: '허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF', system: [] },
    ],
    ['a program, even for any file', 'f3', ['any'], true, { outcome: '허용되지 않는 파일 형식입니다.', system: [] }],
  ])('%s', async (_, fileId, types, viewer, expected) => {
    expect(await run(fileId, types, viewer)).toMatchObject(expected);
  });
});

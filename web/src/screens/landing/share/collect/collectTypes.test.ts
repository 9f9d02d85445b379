import { describe, expect, it } from 'vitest';
import type { TransferProgress } from '../../../../hooks/useFileTransfer';
import { progressPercent } from '../shareStatus';
import { makeId, pickerFilter, toggleType, typeRefusal, type AllowedType } from './collectTypes';

describe('the type chips', () => {
  it.each<[string, AllowedType[], AllowedType, AllowedType[]]>([
    ['image then any leaves only any', ['image'], 'any', ['any']],
    ['removing the only type returns to any', ['pdf'], 'pdf', ['any']],
    ['another type pushes any out', ['any'], 'pdf', ['pdf']],
    ['types add up', ['pdf'], 'image', ['pdf', 'image']],
  ])('%s', (_, start, pressed, expected) => {
    expect(toggleType(start, pressed)).toEqual(expected);
  });
});

describe('what a collection takes', () => {
  it.each<[AllowedType[], string, string | null]>([
    [['pdf'], 'notes.txt', '허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF'],
    [['pdf'], 'REPORT.PDF', null],
    [['pdf', 'image'], 'photo.heic', null],
    [['pdf', 'image'], 'noext', '허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF, 이미지'],
    [['document'], 'work.hwpx', null],
    [['any'], 'anything.bin', null],
  ])('%j %s', (types, name, refusal) => {
    expect(typeRefusal(types, name)).toBe(refusal);
  });

  it('limits the picker to the extensions, MIME types and labels, and not at all for any file', () => {
    expect(pickerFilter(['pdf', 'image'])).toMatchObject({
      filterName: 'PDF, 이미지',
      extensions: expect.arrayContaining(['pdf', 'png', 'jpg', 'webp']),
      mimeTypes: ['application/pdf', 'image/*'],
    });
    expect(pickerFilter(['document']).mimeTypes).toContain('application/x-hwp');
    expect(pickerFilter(['any'])).toEqual({ filterName: '모든 파일', mimeTypes: [] });
  });

  it('makes ids of the prefix, the time and six base-36 characters', () => {
    expect(makeId('file-collection-', 1700, () => 0.999)).toBe('file-collection-1700-zzzzzz');
  });
});

describe('the submission progress bar', () => {
  const at = (fields: Partial<TransferProgress>) => progressPercent({ stageStartedAt: 0, stage: '', ...fields });
  it.each<[string, Partial<TransferProgress>, number]>([
    ['preparing 50', { stage: 'preparing', prepProgress: 50 }, 5],
    ['waiting, 2 of 4 ready', { stage: 'waiting_students', readyStudents: 2, totalStudents: 4 }, 12.5],
    ['transmitting 40', { stage: 'transmitting', transmitProgress: 40 }, 40],
    ['retransmitting 50', { stage: 'retransmitting', retransmitProgress: 50 }, 90],
    ['verifying 50', { stage: 'verifying', verifyProgress: 50 }, 97.5],
    ['completed', { stage: 'completed' }, 100],
    ['otherwise by outcomes', { stage: '', completedStudents: 1, failedStudents: 0, totalStudents: 2 }, 50],
  ])('%s', (_, fields, percent) => {
    expect(at(fields)).toBeCloseTo(percent);
  });
});

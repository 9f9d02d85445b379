// What a file collection accepts and how it is told: the allowed types with their extensions, MIME types and
// labels, the form's chip rules, the checks both machines make of a file name, and the texts of the collection.
export const ALLOWED_TYPES = ['any', 'pdf', 'image', 'document', 'archive'] as const;
export type AllowedType = (typeof ALLOWED_TYPES)[number];

interface TypeInfo {
  label: string;
  extensions: string[];
  mimeTypes: string[];
}

export const TYPE_INFO: Record<AllowedType, TypeInfo> = {
  any: { label: '모든 파일', extensions: [], mimeTypes: [] },
  pdf: { label: 'PDF', extensions: ['pdf'], mimeTypes: ['application/pdf'] },
  image: {
    label: '이미지',
    extensions: ['bmp', 'gif', 'heic', 'heif', 'jpeg', 'jpg', 'png', 'svg', 'webp'],
    mimeTypes: ['image/*'],
  },
  document: {
    label: '문서',
    extensions: ['csv', 'doc', 'docx', 'hwp', 'hwpx', 'odp', 'ods', 'odt', 'ppt', 'pptx', 'rtf', 'txt', 'xls', 'xlsx'],
    mimeTypes: [
      'text/csv',
      'text/plain',
      'application/rtf',
      'application/msword',
      'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      'application/vnd.ms-powerpoint',
      'application/vnd.openxmlformats-officedocument.presentationml.presentation',
      'application/vnd.ms-excel',
      'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
      'application/vnd.oasis.opendocument.text',
      'application/vnd.oasis.opendocument.spreadsheet',
      'application/vnd.oasis.opendocument.presentation',
      'application/x-hwp',
      'application/haansofthwp',
      'application/vnd.hancom.hwp',
      'application/vnd.hancom.hwpx',
    ],
  },
  archive: {
    label: '압축 파일',
    extensions: ['7z', 'bz2', 'gz', 'rar', 'tar', 'tgz', 'xz', 'zip'],
    mimeTypes: [
      'application/zip',
      'application/x-7z-compressed',
      'application/x-rar-compressed',
      'application/x-tar',
      'application/gzip',
      'application/x-bzip2',
      'application/x-xz',
    ],
  },
};

/** The chips the teacher's form offers. */
export const FORM_TYPES: AllowedType[] = ['any', 'pdf', 'image', 'document'];

export const COLLECT_TEXTS = {
  defaultTitle: '파일 제출',
  titlePlaceholder: '예시) 수업 활동지 제출',
  limitReached: '제출 가능 횟수를 모두 사용했습니다.',
  typeRefused: '허용되지 않는 파일 형식입니다. 제출 가능 형식: ',
  noActive: '활성 파일 수집이 없습니다.',
  closedDuringUpload: '파일 수집이 종료되어 제출이 취소되었습니다.',
  sendFailed: '파일 전송에 실패했습니다.',
  cancelledByClose: '수집 종료로 제출 취소',
  fileMissing: '수집한 파일을 찾을 수 없습니다.',
  started: '파일 수집을 시작했습니다.',
  startFailed: '파일 수집 시작에 실패했습니다.',
  closed: '파일 수집을 종료했습니다.',
  closeFailed: '파일 수집 종료에 실패했습니다.',
  noTargets: '파일을 제출할 학생을 선택해주세요.',
  unavailable: 'FileCollectionSocketService unavailable',
} as const;

export const LIMIT_MARKER = 'submission limit reached';
export const CLOSE_REASON = 'file_collection_closed';

/** The chips after a press: "any" stands alone, another type pushes "any" out, and nothing left means "any". */
export function toggleType(current: AllowedType[], type: AllowedType): AllowedType[] {
  if (type === 'any') return ['any'];
  const next = current.includes(type)
    ? current.filter((t) => t !== type)
    : [...current.filter((t) => t !== 'any'), type];
  return next.length === 0 ? ['any'] : next;
}

/** The known types of a list from outside, "any" when none is known. */
export function typesOf(value: unknown): AllowedType[] {
  const known = Array.isArray(value) ? value.filter((t): t is AllowedType => ALLOWED_TYPES.includes(t)) : [];
  return known.length === 0 ? ['any'] : [...new Set(known)];
}

export const typesLabel = (types: AllowedType[]) => types.map((t) => TYPE_INFO[t].label).join(', ');

export const extensionOf = (name: string) => {
  const base = name.split(/[\\/]/).pop() ?? '';
  return base.includes('.') ? (base.split('.').pop() ?? '').toLowerCase() : '';
};

/** The extensions a collection takes; null for any file. */
export function allowedExtensions(types: AllowedType[]): string[] | null {
  if (types.includes('any')) return null;
  return [...new Set(types.flatMap((t) => TYPE_INFO[t].extensions))];
}

/** The refusal text for a file name the collection does not take, else null. */
export function typeRefusal(types: AllowedType[], fileName: string): string | null {
  const allowed = allowedExtensions(types);
  if (allowed === null || allowed.includes(extensionOf(fileName))) return null;
  return COLLECT_TEXTS.typeRefused + typesLabel(types);
}

/** What the file picker is limited to. */
export function pickerFilter(types: AllowedType[]): { filterName: string; extensions?: string[]; mimeTypes: string[] } {
  const extensions = allowedExtensions(types);
  return {
    filterName: typesLabel(types),
    ...(extensions ? { extensions } : {}),
    mimeTypes: types.includes('any') ? [] : types.flatMap((t) => TYPE_INFO[t].mimeTypes),
  };
}

/** `prefix` + time in ms + "-" + six random base-36 characters. */
export function makeId(prefix: string, now: number, random: () => number): string {
  const suffix = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
  return `${prefix}${now}-${suffix}`;
}

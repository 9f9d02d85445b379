// Names of received files and of the folders they land in: cleaned of what a file system refuses or a sender could
// use to climb out of the folder, made unique with " (n)", and the class labels rooms are named after. Pure.

/** What a room is known by when its files are filed. */
export interface RoomInfo {
  roomId: string | number;
  roomCode?: string | null;
  schoolName?: string | null;
  grade?: string | number | null;
  classNumber?: string | number | null;
  classLabel?: string | null;
  locale?: string | null;
}

// Control characters and < > : " | ? * (the characters Windows refuses in a name).
// eslint-disable-next-line no-control-regex
const REFUSED = /[\u0000-\u001f\u007f<>:"|?*]/g;

const isEnglish = (locale: string | null | undefined) => (locale ?? '').toLowerCase().startsWith('en');

/** A folder name without separators, climbing or refused characters; empty becomes `fallback`. */
export function cleanFolderName(name: string, fallback: string): string {
  const cleaned = name
    .replace(/\.\./g, '')
    .replace(/[/\\]/g, '_')
    .replace(REFUSED, '_')
    .trim()
    .replace(/[. ]+$/, '');
  return cleaned || fallback;
}

/** A file name as it may be written into the room's folder; empty becomes "unnamed_file". */
export function cleanFileName(name: string): string {
  const cleaned = name
    .replace(/\.\./g, '')
    .replace(/[/\\]/g, '_')
    .replace(/^[A-Za-z]:/, '')
    .replace(REFUSED, '_')
    .trim();
  return cleaned || 'unnamed_file';
}

/**
 * Candidate `n` of a unique name: the name itself for 0, else "stem (k+n).ext", continuing from a stem that already
 * ends in " (k)". A leading dot is part of the stem, not an extension.
 */
export function candidateName(name: string, n: number): string {
  if (n === 0) return name;
  const dot = name.lastIndexOf('.');
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  const numbered = /^(.*) \((\d+)\)$/.exec(stem);
  const base = numbered ? numbered[1]! : stem;
  const start = numbered ? Number(numbered[2]) : 0;
  return `${base} (${start + n})${extension}`;
}

/** The local date as YYYY-MM-DD. */
export function dateFolderName(date: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const SPECIAL_ROOM = { ko: '특별실', en: 'special' };

/** One target class of a room, as rooms and class bindings describe them. */
export interface TargetClass {
  grade?: string | number | null;
  classNumber?: string | number | null;
  isSpecialRoom?: boolean;
  specialRoomName?: string | null;
}

function oneClassLabel(target: TargetClass, english: boolean): string | null {
  if (target.isSpecialRoom) {
    const name = (target.specialRoomName ?? '').trim();
    return name || (english ? SPECIAL_ROOM.en : SPECIAL_ROOM.ko);
  }
  let grade = String(target.grade ?? '').trim();
  let classNumber = String(target.classNumber ?? '').trim();
  if (!grade || !classNumber) return null;
  if (english) {
    grade = grade.replace(/학년$/, '');
    classNumber = classNumber.replace(/반$/, '');
    return `G${grade} C${classNumber}`;
  }
  return `${grade.endsWith('학년') ? grade : `${grade}학년`} ${classNumber.endsWith('반') ? classNumber : `${classNumber}반`}`;
}

const uniqueSorted = (values: string[]) => [...new Set(values)].sort();

/**
 * The label of a room's target classes: each class's label (made unique and sorted), else the group names; several
 * read as the first and how many more.
 */
export function classLabelOf(targets: TargetClass[], groupNames: string[], locale: string | null | undefined): string {
  const english = isEnglish(locale);
  let labels = uniqueSorted(targets.flatMap((target) => oneClassLabel(target, english) ?? []));
  if (labels.length === 0) labels = uniqueSorted(groupNames.map((name) => name.trim()).filter(Boolean));
  if (labels.length <= 1) return labels[0] ?? '';
  const more = labels.length - 1;
  return english ? `${labels[0]} +${more}` : `${labels[0]} 외 ${more}개`;
}

/** The room's folder: "label [방 code]" ("label [id code]" in English). */
export function roomFolderName(room: RoomInfo): string {
  const english = isEnglish(room.locale);
  const defaultLabel = english ? 'class' : '수업';
  const built = classLabelOf([{ grade: room.grade, classNumber: room.classNumber }], [], room.locale);
  const label = cleanFolderName((room.classLabel ?? '').trim() || built || defaultLabel, defaultLabel);
  const roomId = String(room.roomId);
  const code = cleanFolderName(String(room.roomCode ?? '').trim() || roomId, roomId);
  return `${label} [${english ? 'id' : '방'} ${code}]`;
}

/** Windows paths (a backslash, or a drive letter first) compare without regard to case. */
export const isWindowsPath = (path: string) => path.includes('\\') || /^[A-Za-z]:/.test(path);

/** The separator a path itself uses. */
export const separatorOf = (path: string) => (path.includes('\\') ? '\\' : '/');

const PROGRAM_EXTENSIONS = new Set([
  'exe',
  'msi',
  'bat',
  'cmd',
  'com',
  'scr',
  'ps1',
  'vbs',
  'js',
  'jar',
  'sh',
  'desktop',
  'lnk',
  'appimage',
]);

/** Programs and scripts: kept and listed, never opened on arrival. */
export function isProgramName(name: string): boolean {
  // Windows drops trailing dots and blanks when it saves a file: "x.jar. ." is "x.jar" there.
  const saved = name.replace(/[. ]+$/, '');
  const dot = saved.lastIndexOf('.');
  return (
    dot >= 0 &&
    PROGRAM_EXTENSIONS.has(
      saved
        .slice(dot + 1)
        .trim()
        .toLowerCase(),
    )
  );
}

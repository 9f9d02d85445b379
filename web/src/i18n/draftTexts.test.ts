import { describe, expect, it } from 'vitest';
import en from './en.json';
import ko from './ko.json';

// Catches texts made mechanically from their keys (each key segment translated word by word) rather than written
// for the screen that shows them.

type Lang = 'ko' | 'en';
const dictionaries: Record<Lang, Record<string, string>> = { ko, en };

// Honest texts the rules below would flag, each with why it stays.
const ALLOWED: readonly { key: string; lang: Lang; reason: string }[] = [
  { key: 'brand.name', lang: 'ko', reason: 'the product name is written in Latin letters in every language' },
  {
    key: 'brand.footer.copyright',
    lang: 'ko',
    reason: 'the rights notice is written in English in Korean software too',
  },
  { key: 'settings.general.language.english', lang: 'ko', reason: 'a language is offered under its own name' },
];

// Slot words: key words that name where a text goes rather than what it says. Drafts keep them or leave them out.
const SLOT_WORDS = new Set([
  'title',
  'label',
  'button',
  'message',
  'placeholder',
  'description',
  'subtitle',
  'desc',
  'text',
]);
// Of those, the ones no written text ends with.
const SLOT_ENDINGS = new Set(['label', 'placeholder', 'desc', 'subtitle']);

const splitSegment = (segment: string): string[] =>
  segment
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .split(/[\s_-]+/)
    .filter(Boolean)
    .map((word) => word.toLowerCase());

const words = (text: string): string[] =>
  text
    .replace(/\{[^}]*\}/g, ' ')
    .toLowerCase()
    .match(/[\p{L}\p{N}]+/gu) ?? [];

// The key's words in order, as a draft spells them: segment after segment, with or without the area, with or without a
// trailing slot segment. Short spellings are often the honest text ("Time limit" for quiz.timeLimit, "Export failed"
// for collectionManager.export.failed), so a spelling counts when it strings two or more segments after the area
// into three or more words, or when it ends in a slot word ("Prompt placeholder").
function keySpellings(key: string): string[] {
  const [area, ...rest] = key.split('.').map(splitSegment);
  const bodies = [rest];
  const last = rest[rest.length - 1];
  if (last && last.length === 1 && SLOT_WORDS.has(last[0])) bodies.push(rest.slice(0, -1));
  const spellings: string[][] = [];
  for (const body of bodies) {
    if (body.length >= 2) spellings.push(body.flat(), [...area, ...body.flat()]);
    if (body.length >= 1 && SLOT_ENDINGS.has(body.flat().at(-1) ?? '')) spellings.push(body.flat());
  }
  return spellings
    .filter((spelling) => spelling.length >= 3 || SLOT_ENDINGS.has(spelling[spelling.length - 1]))
    .map((spelling) => spelling.join(' '));
}

const HANGUL = /[\uAC00-\uD7A3]/;
const LATIN_WORD = /[A-Za-z]*[a-z][A-Za-z]*/; // a word with a small letter: not an acronym

function draftFaults(key: string, lang: Lang, text: string): string[] {
  const faults: string[] = [];
  const tokens = words(text).filter((word) => /\p{L}/u.test(word));
  for (let i = 1; i < tokens.length; i += 1) {
    if (tokens[i] === tokens[i - 1]) faults.push(`word doubled: "${tokens[i]} ${tokens[i]}"`);
  }
  if (lang === 'ko') {
    // Acronyms and single letters ("URL", "PIN", "O" and "X" of a true-or-false question) are honest Korean texts.
    if (!HANGUL.test(text) && LATIN_WORD.test(text)) faults.push('Korean text without Hangul');
    // A draft strings dictionary forms together: "잘못됨 오류", "없음 결과", "안 됨 시작됨".
    const stacked = /(?:^|\s)(?:\S*됨|없음|있음|남음|켜짐|꺼짐|안 됨)\s+[\uAC00-\uD7A3]/.exec(text);
    if (stacked) faults.push(`dictionary forms strung together: "${stacked[0].trim()}..."`);
  } else if (tokens.length >= 2 && keySpellings(key).includes(tokens.join(' '))) {
    faults.push('English text spells its key');
  }
  return faults;
}

function catalogueFaults(): string[] {
  const allowed = new Set(ALLOWED.map(({ key, lang }) => `${lang}:${key}`));
  const faults: string[] = [];
  for (const lang of ['ko', 'en'] as const) {
    for (const [key, text] of Object.entries(dictionaries[lang])) {
      if (allowed.has(`${lang}:${key}`)) continue;
      for (const fault of draftFaults(key, lang, text)) faults.push(`${lang} ${key} ${JSON.stringify(text)}: ${fault}`);
    }
  }
  return faults;
}

describe('draft texts', () => {
  it.each([
    ['a doubled word', 'screen.class.join.roomId.input.placeholder', 'ko', '수업 참여 수업방 ID 입력 입력', true],
    ['a doubled English word', 'screen.auth.specialRoomPin.room.room', 'en', 'Auth special room pin room room', true],
    ['Korean without Hangul', 'consent.modal.title', 'ko', 'Modal', true],
    ['dictionary forms strung together', 'quiz.error.classNotStarted', 'ko', '수업 안 됨 시작됨 오류', true],
    ['a noun form before a noun', 'bindClass.noResults', 'ko', '없음 결과', true],
    ['the key without its area', 'screen.auth.specialRoomPin.logout.title', 'en', 'Auth special room pin logout', true],
    ['two segments in two words', 'monitoring.teacher.disconnected', 'en', 'Teacher disconnected', false],
    ['an acronym in Korean', 'remoteLauncher.tabs.url', 'ko', 'URL', false],
    ['the key without its area and slot', 'screen.class.waiting.leave.title', 'en', 'Class waiting leave', true],
    ['one segment ending in a slot word', 'quiz.promptPlaceholder', 'en', 'Prompt placeholder', true],
    ['one segment read as a phrase', 'quiz.timeLimit', 'en', 'Time limit', false],
    ['the area and one segment', 'update.now', 'en', 'Update now', false],
    ['the whole key', 'monitoring.quickbar.focusOn', 'en', 'Monitoring quickbar focus on', true],
    ['a written Korean text', 'screen.class.join.roomId.input.placeholder', 'ko', '수업 코드를 입력하세요', false],
    ['a finished noun form', 'bindClass.favorites.saved', 'ko', '즐겨찾기에 저장됨', false],
    ['a noun form before punctuation', 'x.y', 'ko', '선택됨: {count}명', false],
    ['symbols only', 'common.checkmark', 'ko', '✓', false],
    ['a one-word English text equal to its key', 'common.cancel', 'en', 'Cancel', false],
    ['English with the key words and more', 'bindClass.changeSchool', 'en', 'Change the school', false],
    ['placeholders are not words', 'x.count', 'en', '{count} {count}', false],
  ] as const)('%s', (_name, key, lang, text, isDraft) => {
    expect(draftFaults(key, lang, text).length > 0).toBe(isDraft);
  });

  it('no text of either dictionary is a draft', () => {
    expect(catalogueFaults()).toEqual([]);
  });

  it('every allowed text exists and is still flagged, so the list stays short', () => {
    for (const { key, lang } of ALLOWED) {
      const text = dictionaries[lang][key];
      expect([key, typeof text]).toEqual([key, 'string']);
      expect([key, draftFaults(key, lang, text).length > 0]).toEqual([key, true]);
    }
  });
});

// The quiz document and the live view as the classroom service sends it, the limits the editor, the library and the
// service share, and grading with its number normalisation and answer labels. Plain data, no I/O.

export const QUIZ_LIMITS = {
  questions: 30,
  options: 8,
  answerLength: 2000,
  imageBytes: 524_288,
  totalAssetChars: 6_291_456,
  requestBodyBytes: 7_340_032,
  startMessageChars: 8_388_608,
} as const;

export const TITLE_MAX = 120;
export const MAX_DURATION_SECONDS = 14_400;

export type QuestionKind = 'ox' | 'choice' | 'text' | 'number';
export type ShuffleMode = 'none' | 'shared' | 'individual';
export type QuizStatus = 'open' | 'closing' | 'closed';

export interface QuizOption {
  id: string;
  text: string;
}

export interface QuizQuestion {
  id: string;
  kind: QuestionKind;
  prompt: string;
  options: QuizOption[];
  imageId?: string;
  solution?: string;
  explanation?: string;
  unit?: string;
  multiline?: boolean;
}

export interface QuizConfig {
  title: string;
  questions: QuizQuestion[];
  durationSeconds: number;
  shuffle: ShuffleMode;
}

/** A paper as the library keeps it. */
export interface QuizDocument {
  id: string;
  updatedAt: number;
  assets: Record<string, string>;
  config: QuizConfig;
}

export type Answers = Record<string, string>;

export interface OwnAnswers {
  studentId: string;
  name: string;
  number: string;
  answers: Answers;
  version: number;
  submitted: boolean;
  automatic: boolean;
  finalRevision?: number;
  persisted: boolean;
}

export interface Submission {
  studentId: string;
  name: string;
  number: string;
  answers: Answers;
  submitted: boolean;
  persisted: boolean;
  automatic: boolean;
}

export interface QuizView {
  id: string;
  revision: number;
  savedRevision: number;
  status: QuizStatus;
  config: QuizConfig;
  startedAt: number;
  serverTime: number;
  endsAt?: number;
  teacher?: boolean;
  participantCount: number;
  submittedCount: number;
  own?: OwnAnswers;
  submissions?: Submission[];
}

/** What the service last accepted for the bound room. */
export interface QuizPacket {
  roomId: number;
  generation: number;
  view: QuizView | null;
  asset?: { id: string; data: string };
}

export const randomId = (random: () => number = Math.random): string =>
  `${Date.now().toString(36)}${Math.floor(random() * 2 ** 48)
    .toString(36)
    .padStart(10, '0')}`;

export function newQuestion(kind: QuestionKind = 'choice', random: () => number = Math.random): QuizQuestion {
  return {
    id: randomId(random),
    kind,
    prompt: '',
    options:
      kind === 'choice'
        ? [
            { id: randomId(random), text: '' },
            { id: randomId(random), text: '' },
          ]
        : [],
  };
}

export function newDocument(title: string, now: number, random: () => number = Math.random): QuizDocument {
  return {
    id: randomId(random),
    updatedAt: now,
    assets: {},
    config: { title, questions: [newQuestion('ox', random)], durationSeconds: 600, shuffle: 'none' },
  };
}

// ---- number normalisation and grading

const NUMBER_PATTERN = /^-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$/;

/** The canonical text of a decimal number ("007.50" → "7.5", ".5" → "0.5", "-0.0" → "0"); null when not a number. */
export function normaliseNumber(raw: string): string | null {
  const text = raw.trim();
  if (!NUMBER_PATTERN.test(text)) return null;
  const negative = text.startsWith('-');
  const [whole = '', fraction = ''] = (negative ? text.slice(1) : text).split('.');
  const integer = whole.replace(/^0+/, '') || '0';
  const decimals = fraction.replace(/0+$/, '');
  const body = decimals ? `${integer}.${decimals}` : integer;
  return negative && body !== '0' ? `-${body}` : body;
}

function hasUsableSolution(question: QuizQuestion): boolean {
  const solution = question.solution;
  if (typeof solution !== 'string') return false;
  switch (question.kind) {
    case 'ox':
      return solution === 'O' || solution === 'X';
    case 'choice':
      return question.options.some((option) => option.id === solution);
    case 'number':
      return normaliseNumber(solution) !== null;
    case 'text':
      return solution.trim() !== '';
    default:
      return false;
  }
}

/** Every question can be graded: without this no score is shown for anyone. */
export const isGradable = (config: QuizConfig): boolean =>
  config.questions.length > 0 && config.questions.every(hasUsableSolution);

export function isCorrect(question: QuizQuestion, answer: string | undefined): boolean {
  const given = (answer ?? '').trim();
  if (!given || !hasUsableSolution(question)) return false;
  if (question.kind === 'number') return normaliseNumber(given) === normaliseNumber(question.solution!);
  return given.normalize('NFC') === question.solution!.trim().normalize('NFC');
}

export interface Score {
  correct: number;
  total: number;
  percent: number;
}

/** The score of a submitted answer set; null ("quiz.noSolution") when it cannot be graded. */
export function gradeAnswers(config: QuizConfig, answers: Answers, submitted: boolean): Score | null {
  if (!submitted || !isGradable(config)) return null;
  const total = config.questions.length;
  const correct = config.questions.filter((question) => isCorrect(question, answers[question.id])).length;
  return { correct, total, percent: Math.round((correct / total) * 100) };
}

// ---- answer labels

/** How an answer is shown: a catalogue key to translate, or a text to show as it is. */
export type AnswerLabel = { key: 'quiz.true' | 'quiz.false' | 'quiz.unanswered' } | { text: string };

export function answerLabel(question: QuizQuestion, answer: string | undefined): AnswerLabel {
  if (answer === undefined || answer.trim() === '') return { key: 'quiz.unanswered' };
  switch (question.kind) {
    case 'ox':
      if (answer === 'O') return { key: 'quiz.true' };
      if (answer === 'X') return { key: 'quiz.false' };
      return { text: answer };
    case 'choice':
      return { text: question.options.find((option) => option.id === answer)?.text ?? answer };
    case 'number':
      return { text: question.unit ? `${answer} ${question.unit}` : answer };
    default:
      return { text: answer };
  }
}

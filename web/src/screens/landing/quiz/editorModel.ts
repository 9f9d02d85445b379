// The quiz editor's rules as pure functions over a paper: question kinds and their switch, the limits on questions
// and options, the typing patterns, incomplete marks, validation before preview and deployment (first failure wins),
// dropping pictures no question uses, whether a paper is empty or differs from its stored copy, the targets of a
// deployment, and the local preview a teacher answers like a student.
import {
  MAX_DURATION_SECONDS,
  QUIZ_LIMITS,
  TITLE_MAX,
  newQuestion,
  normaliseNumber,
  randomId,
  type QuestionKind,
  type QuizDocument,
  type QuizQuestion,
  type QuizView,
} from '../../../services/quiz';

export const QUESTION_KINDS: readonly QuestionKind[] = ['ox', 'choice', 'text', 'number'];
export const MIN_OPTIONS = 2;
export const DURATION_STEP = 60;

export const INPUT_LIMITS = {
  title: TITLE_MAX,
  prompt: 2000,
  option: 200,
  numberSolution: 80,
  textSolution: 2000,
  unit: 20,
  explanation: 2000,
  numberAnswer: 80,
  textAnswer: QUIZ_LIMITS.answerLength,
} as const;

const NUMBER_TYPING = /^-?[0-9]*\.?[0-9]*$/;

/** What a number field accepts while the user types (a lone "-" or "." included). */
export const acceptsNumberTyping = (text: string): boolean => NUMBER_TYPING.test(text);

/** A kind change keeps the question's identity, prompt and picture; everything that belonged to the old kind goes. */
export function changeKind(
  question: QuizQuestion,
  kind: QuestionKind,
  random: () => number = Math.random,
): QuizQuestion {
  if (question.kind === kind) return question;
  const fresh = newQuestion(kind, random);
  const next: QuizQuestion = { ...fresh, id: question.id, prompt: question.prompt };
  if (question.imageId !== undefined) next.imageId = question.imageId;
  if (question.explanation !== undefined) next.explanation = question.explanation;
  return next;
}

export const canAddQuestion = (document: QuizDocument): boolean =>
  document.config.questions.length < QUIZ_LIMITS.questions;

export function addQuestion(document: QuizDocument, random: () => number = Math.random): QuizDocument {
  if (!canAddQuestion(document)) return document;
  return withQuestions(document, [...document.config.questions, newQuestion('choice', random)]);
}

export function removeQuestion(document: QuizDocument, questionId: string): QuizDocument {
  if (document.config.questions.length <= 1) return document;
  return withQuestions(
    document,
    document.config.questions.filter((question) => question.id !== questionId),
  );
}

export function updateQuestion(
  document: QuizDocument,
  questionId: string,
  change: (question: QuizQuestion) => QuizQuestion,
): QuizDocument {
  return withQuestions(
    document,
    document.config.questions.map((question) => (question.id === questionId ? change(question) : question)),
  );
}

function withQuestions(document: QuizDocument, questions: QuizQuestion[]): QuizDocument {
  return { ...document, config: { ...document.config, questions } };
}

export function addOption(question: QuizQuestion, random: () => number = Math.random): QuizQuestion {
  if (question.kind !== 'choice' || question.options.length >= QUIZ_LIMITS.options) return question;
  return { ...question, options: [...question.options, { id: randomId(random), text: '' }] };
}

export function removeOption(question: QuizQuestion, optionId: string): QuizQuestion {
  if (question.options.length <= MIN_OPTIONS) return question;
  const next = { ...question, options: question.options.filter((option) => option.id !== optionId) };
  if (next.solution === optionId) delete next.solution;
  return next;
}

const badOptions = (question: QuizQuestion): boolean =>
  question.kind === 'choice' &&
  (question.options.length < MIN_OPTIONS || question.options.some((option) => option.text.trim() === ''));

/** Shown with `quiz.incomplete` in the question list. */
export const isIncomplete = (question: QuizQuestion): boolean => question.prompt.trim() === '' || badOptions(question);

export function stepDuration(seconds: number, direction: 1 | -1): number {
  return Math.min(MAX_DURATION_SECONDS, Math.max(0, seconds + direction * DURATION_STEP));
}

/** A complete decimal number (what number solutions and submitted number answers must be). */
export function isFiniteNumberText(text: string): boolean {
  const normal = normaliseNumber(text);
  return normal !== null && Number.isFinite(Number(normal));
}

export interface EditorError {
  key: string;
  params?: { number: number };
}

/** The first rule the paper breaks, or null when it may be previewed and deployed. */
export function validatePaper(document: QuizDocument): EditorError | null {
  const { title, questions, durationSeconds } = document.config;
  const trimmed = title.trim();
  if (!trimmed || title.length > TITLE_MAX) return { key: 'quiz.error.title' };
  if (questions.length === 0 || questions.length > QUIZ_LIMITS.questions) return { key: 'quiz.error.questionCount' };
  if (!Number.isInteger(durationSeconds) || durationSeconds < 0 || durationSeconds > MAX_DURATION_SECONDS) {
    return { key: 'quiz.error.duration' };
  }
  for (const [index, question] of questions.entries()) {
    const number = index + 1;
    if (question.prompt.trim() === '') return { key: 'quiz.error.prompt', params: { number } };
    if (
      question.kind === 'number' &&
      question.solution !== undefined &&
      question.solution.trim() !== '' &&
      !isFiniteNumberText(question.solution)
    ) {
      return { key: 'quiz.error.solution', params: { number } };
    }
    if (badOptions(question)) return { key: 'quiz.error.options', params: { number } };
  }
  return null;
}

/** The paper without pictures that no question refers to. */
export function dropUnusedAssets(document: QuizDocument): QuizDocument {
  const used = new Set(document.config.questions.flatMap((question) => (question.imageId ? [question.imageId] : [])));
  const assets = Object.fromEntries(Object.entries(document.assets).filter(([id]) => used.has(id)));
  return { ...document, assets };
}

const filled = (text: string | undefined): boolean => (text ?? '').trim() !== '';

/** Nothing written anywhere: such a paper is never saved. */
export const isEmptyPaper = (document: QuizDocument): boolean =>
  !document.config.questions.some(
    (question) =>
      filled(question.prompt) ||
      question.options.some((option) => filled(option.text)) ||
      question.imageId !== undefined ||
      filled(question.solution) ||
      filled(question.explanation) ||
      filled(question.unit),
  );

/** Whether two papers differ in what the teacher wrote (the save time does not count). */
export const samePaperContent = (a: QuizDocument, b: QuizDocument): boolean =>
  JSON.stringify([a.config, a.assets]) === JSON.stringify([b.config, b.assets]);

export interface TargetChoice {
  all: boolean;
  groups: string[];
  students: string[];
}

export const ALL_TARGETS: TargetChoice = { all: true, groups: [], students: [] };

/** The students a deployment reaches: every student, or the union of the chosen groups' members and students. */
export function targetIds(
  choice: TargetChoice,
  studentIds: readonly string[],
  membersOf: (groupId: string) => readonly string[],
): string[] {
  if (choice.all) return [...studentIds];
  const chosen = new Set([...choice.groups.flatMap((group) => membersOf(group)), ...choice.students]);
  return studentIds.filter((id) => chosen.has(id));
}

export const PREVIEW_QUIZ_ID = 'local-quiz-preview';
export const PREVIEW_STUDENT_ID = 'local-preview-student';

/** Uniform Fisher-Yates over a copy. */
export function shuffle<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

/** What a student would see of the paper, answered locally and never sent. */
export function previewView(
  document: QuizDocument,
  studentName: string,
  now: number,
  random: () => number = Math.random,
): QuizView {
  const { config } = document;
  const stripped = config.questions.map((question) => {
    const copy = { ...question };
    delete copy.solution;
    delete copy.explanation;
    return copy;
  });
  return {
    id: PREVIEW_QUIZ_ID,
    revision: 0,
    savedRevision: 0,
    status: 'open',
    config: { ...config, questions: config.shuffle === 'none' ? stripped : shuffle(stripped, random) },
    startedAt: now,
    serverTime: now,
    ...(config.durationSeconds > 0 ? { endsAt: now + config.durationSeconds * 1000 } : {}),
    participantCount: 1,
    submittedCount: 0,
    own: {
      studentId: PREVIEW_STUDENT_ID,
      name: studentName,
      number: '1',
      answers: {},
      version: 0,
      submitted: false,
      automatic: false,
      persisted: false,
    },
  };
}

import { describe, expect, it } from 'vitest';
import { newDocument, type QuizDocument, type QuizQuestion } from '../../../services/quiz';
import {
  addOption,
  addQuestion,
  changeKind,
  dropUnusedAssets,
  isIncomplete,
  previewView,
  removeOption,
  removeQuestion,
  targetIds,
  validatePaper,
} from './editorModel';

const question = (over: Partial<QuizQuestion> = {}): QuizQuestion => ({
  id: 'q',
  kind: 'ox',
  prompt: 'Is it?',
  options: [],
  ...over,
});

const paper = (over: Partial<QuizDocument['config']> = {}): QuizDocument => ({
  id: 'p',
  updatedAt: 0,
  assets: {},
  config: { title: 'Quiz', questions: [question()], durationSeconds: 600, shuffle: 'none', ...over },
});

describe('validation before preview and deployment', () => {
  const bad = question({ id: 'b', kind: 'choice', prompt: '', options: [{ id: 'o', text: '' }] });
  it.each([
    ['empty title', paper({ title: '  ' }), 'quiz.error.title', undefined],
    ['title over 120', paper({ title: 'x'.repeat(121) }), 'quiz.error.title', undefined],
    [
      'title wins over everything',
      paper({ title: '', questions: [], durationSeconds: -1 }),
      'quiz.error.title',
      undefined,
    ],
    ['no questions', paper({ questions: [], durationSeconds: 1.5 }), 'quiz.error.questionCount', undefined],
    [
      '31 questions',
      paper({ questions: Array.from({ length: 31 }, () => question()) }),
      'quiz.error.questionCount',
      undefined,
    ],
    ['fractional duration', paper({ durationSeconds: 60.5, questions: [bad] }), 'quiz.error.duration', undefined],
    ['duration above 14400', paper({ durationSeconds: 14_460 }), 'quiz.error.duration', undefined],
    ['empty prompt before bad options', paper({ questions: [question(), bad] }), 'quiz.error.prompt', { number: 2 }],
    [
      'number solution not a number',
      paper({ questions: [question(), question({ kind: 'number', solution: '1.2.3' })] }),
      'quiz.error.solution',
      { number: 2 },
    ],
    [
      'a lone minus is no solution',
      paper({ questions: [question({ kind: 'number', solution: '-' })] }),
      'quiz.error.solution',
      { number: 1 },
    ],
    [
      'choice with an empty option',
      paper({
        questions: [
          question({
            kind: 'choice',
            options: [
              { id: 'a', text: 'A' },
              { id: 'b', text: ' ' },
            ],
          }),
        ],
      }),
      'quiz.error.options',
      { number: 1 },
    ],
    [
      'choice with one option',
      paper({ questions: [question({ kind: 'choice', options: [{ id: 'a', text: 'A' }] })] }),
      'quiz.error.options',
      { number: 1 },
    ],
  ])('%s', (_name, document, key, params) => {
    expect(validatePaper(document)).toEqual(params ? { key, params } : { key });
  });

  it('passes a sound paper, a number without solution and a time limit of 0 included', () => {
    expect(validatePaper(paper({ durationSeconds: 0, questions: [question({ kind: 'number' })] }))).toBeNull();
    expect(validatePaper(paper({ questions: [question({ kind: 'number', solution: '007.50' })] }))).toBeNull();
  });
});

describe('questions and options', () => {
  it('a choice question turned into a number question keeps id, prompt and picture and loses the rest', () => {
    const choice = question({
      id: 'keep',
      kind: 'choice',
      prompt: 'Pick',
      imageId: 'img1',
      options: [
        { id: 'a', text: 'A' },
        { id: 'b', text: 'B' },
      ],
      solution: 'a',
      unit: 'cm',
      multiline: true,
    });
    const number = changeKind(choice, 'number');
    expect(number).toMatchObject({ id: 'keep', kind: 'number', prompt: 'Pick', imageId: 'img1', options: [] });
    expect(number.solution).toBeUndefined();
    expect(number.unit).toBeUndefined();
    expect(number.multiline).toBeUndefined();
    expect(changeKind(number, 'choice').options).toHaveLength(2);
  });

  it('stops at 30 questions and 8 options and keeps the last question and two options', () => {
    let document = newDocument('Q', 0);
    for (let i = 0; i < 40; i += 1) document = addQuestion(document);
    expect(document.config.questions).toHaveLength(30);
    for (const q of [...document.config.questions]) document = removeQuestion(document, q.id);
    expect(document.config.questions).toHaveLength(1);

    let choice = changeKind(question(), 'choice');
    for (let i = 0; i < 10; i += 1) choice = addOption(choice);
    expect(choice.options).toHaveLength(8);
    for (const option of [...choice.options]) choice = removeOption(choice, option.id);
    expect(choice.options).toHaveLength(2);
  });

  it('marks a question incomplete without prompt or with an empty choice', () => {
    expect(isIncomplete(question({ prompt: ' ' }))).toBe(true);
    expect(isIncomplete(changeKind(question(), 'choice'))).toBe(true);
    expect(isIncomplete(question())).toBe(false);
  });

  it('drops pictures no question refers to', () => {
    const document = { ...paper({ questions: [question({ imageId: 'used' })] }), assets: { used: 'u', gone: 'g' } };
    expect(dropUnusedAssets(document).assets).toEqual({ used: 'u' });
  });
});

describe('targets and preview', () => {
  const members: Record<string, string[]> = { team1: ['s1', 's2'], tag1: ['s2', 's3'] };
  it.each([
    ['everyone', { all: true, groups: [], students: [] }, ['s1', 's2', 's3', 's4']],
    [
      'union of team, tag and a student',
      { all: false, groups: ['team1', 'tag1'], students: ['s4'] },
      ['s1', 's2', 's3', 's4'],
    ],
    ['nothing chosen', { all: false, groups: [], students: [] }, []],
  ])('%s', (_name, choice, expected) => {
    expect(targetIds(choice, ['s1', 's2', 's3', 's4'], (id) => members[id] ?? [])).toEqual(expected);
  });

  it('the preview hides solutions and explanations and ends after the time limit', () => {
    const document = paper({ questions: [question({ solution: 'O', explanation: 'because' })], durationSeconds: 120 });
    const view = previewView(document, 'Sample', 1_000);
    expect(view.config.questions[0]).not.toHaveProperty('solution');
    expect(view.config.questions[0]).not.toHaveProperty('explanation');
    expect(view).toMatchObject({ id: 'local-quiz-preview', revision: 0, status: 'open', endsAt: 121_000 });
    expect(view.own).toMatchObject({ studentId: 'local-preview-student', name: 'Sample', number: '1' });
  });
});

import { describe, expect, it } from 'vitest';
import {
  answerLabel,
  gradeAnswers,
  newDocument,
  newQuestion,
  normaliseNumber,
  type QuizConfig,
  type QuizQuestion,
} from './model';

const q = (fields: Partial<QuizQuestion>): QuizQuestion => ({
  id: 'q',
  kind: 'text',
  prompt: 'p',
  options: [],
  ...fields,
});
const config = (...questions: QuizQuestion[]): QuizConfig => ({
  title: 'T',
  questions,
  durationSeconds: 0,
  shuffle: 'none',
});

describe('number normalisation', () => {
  it.each([
    ['1.50', '1.5'],
    ['007.50', '7.5'],
    ['-0.0', '0'],
    ['.5', '0.5'],
    ['5.', '5'],
    ['000', '0'],
    ['-12.340', '-12.34'],
    [' 3 ', '3'],
    ['1e3', null],
    ['1,5', null],
    ['-', null],
    ['.', null],
    ['', null],
    ['+1', null],
  ])('%j → %j', (text, expected) => {
    expect(normaliseNumber(text)).toBe(expected);
  });
});

describe('grading', () => {
  const ox = q({ id: 'ox', kind: 'ox', solution: 'O' });
  const choice = q({
    id: 'ch',
    kind: 'choice',
    options: [
      { id: 'a', text: 'A' },
      { id: 'b', text: 'B' },
    ],
    solution: 'b',
  });
  const text = q({ id: 'tx', kind: 'text', solution: 'abc' });
  const number = q({ id: 'nu', kind: 'number', solution: '1.50' });

  it.each([
    ['number "1.5" for "1.50"', number, '1.5', true],
    ['number "01.500" for "1.50"', number, '01.500', true],
    ['number "1.51"', number, '1.51', false],
    ['text "ABC" for "abc"', text, 'ABC', false],
    ['text " abc " trimmed', text, ' abc ', true],
    // "é" composed and decomposed are the same text.
    ['text in another normal form', q({ kind: 'text', solution: '\u00e9' }), 'e\u0301', true],
    ['ox "O"', ox, 'O', true],
    ['ox "X"', ox, 'X', false],
    ['choice by option id', choice, 'b', true],
    ['choice by option text', choice, 'B', false],
    ['an empty answer', text, '  ', false],
  ])('%s: correct = %s', (_name, question, answer, correct) => {
    expect(gradeAnswers(config(question), { [question.id]: answer }, true)?.correct).toBe(correct ? 1 : 0);
  });

  it('scores a submitted set with a rounded percentage', () => {
    const score = gradeAnswers(config(ox, choice, text), { ox: 'O', ch: 'a' }, true);
    expect(score).toEqual({ correct: 1, total: 3, percent: 33 });
  });

  it.each([
    ['one question without a solution', config(ox, q({ id: 'x', kind: 'text' }))],
    ['an ox solution other than O or X', config(q({ kind: 'ox', solution: 'Y' }))],
    [
      'a choice solution that is no option',
      config(q({ kind: 'choice', options: [{ id: 'a', text: '' }], solution: 'z' })),
    ],
    ['a number solution that is no number', config(q({ kind: 'number', solution: '1e3' }))],
    ['a blank text solution', config(q({ kind: 'text', solution: ' ' }))],
    ['no questions', config()],
  ])('%s gives no score', (_name, quiz) => {
    expect(gradeAnswers(quiz, {}, true)).toBeNull();
  });

  it('an answer set not yet submitted gives no score', () => {
    expect(gradeAnswers(config(ox), { ox: 'O' }, false)).toBeNull();
  });
});

describe('answer labels', () => {
  const choice = q({ kind: 'choice', options: [{ id: 'a', text: 'Seoul' }] });
  it.each([
    [q({ kind: 'ox' }), 'O', { key: 'quiz.true' }],
    [q({ kind: 'ox' }), 'X', { key: 'quiz.false' }],
    [choice, 'a', { text: 'Seoul' }],
    [choice, 'gone', { text: 'gone' }],
    [q({ kind: 'number', unit: 'cm' }), '12', { text: '12 cm' }],
    [q({ kind: 'number' }), '12', { text: '12' }],
    [q({ kind: 'text' }), 'hello', { text: 'hello' }],
    [q({ kind: 'text' }), undefined, { key: 'quiz.unanswered' }],
    [q({ kind: 'text' }), '', { key: 'quiz.unanswered' }],
  ])('%#', (question, answer, label) => {
    expect(answerLabel(question, answer)).toEqual(label);
  });
});

it('a new paper has one ox question, 600 s and the original order; a new question is a choice with two options', () => {
  const doc = newDocument('New quiz', 5);
  expect(doc).toMatchObject({
    updatedAt: 5,
    assets: {},
    config: { title: 'New quiz', durationSeconds: 600, shuffle: 'none' },
  });
  expect(doc.config.questions.map((question) => [question.kind, question.options.length])).toEqual([['ox', 0]]);
  const question = newQuestion();
  expect(question.kind).toBe('choice');
  expect(question.options).toHaveLength(2);
  expect(new Set([question.id, ...question.options.map((o) => o.id)]).size).toBe(3);
});

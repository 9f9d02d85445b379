// The student's full-screen answer sheet over an `AnswerSheet`: the clock or the quiz's state in the header, each
// question with its picture and the input its kind takes, the save state, and handing in with its confirmation.
import { useEffect, useReducer } from 'react';
import type { QuizQuestion } from '../../../services/quiz';
import type { AnswerSheet } from './answerSheet';
import { INPUT_LIMITS } from './editorModel';

type T = (key: string, ...args: unknown[]) => string;

export const clockText = (seconds: number): string =>
  `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;

export interface QuizAnswerViewProps {
  sheet: AnswerSheet;
  confirm(title: string, message: string): Promise<boolean>;
  /** Closes the sheet (the class keeps the quiz; a return button brings it back). */
  onClose?(): void;
  preview?: boolean;
  t: T;
}

export function QuizAnswerView({ sheet, confirm, onClose, preview, t }: QuizAnswerViewProps) {
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => sheet.subscribe(refresh), [sheet]);
  const state = sheet.state();
  const view = state.view;
  if (!view) return null;
  const locked = sheet.locked();
  const own = view.own;
  const header =
    view.status === 'closing'
      ? t('quiz.collectingAnswers')
      : view.status === 'closed'
        ? t('quiz.closed')
        : state.remainingSeconds === null
          ? t('quiz.noTimeLimit')
          : t('quiz.remainingTime', { time: clockText(state.remainingSeconds) });

  const submit = async () => {
    const check = sheet.checkSubmit();
    if ('error' in check) {
      void sheet.submit();
      return;
    }
    const warning =
      check.missing > 0
        ? `${t(check.missing === 1 ? 'quiz.missingAnswers.one' : 'quiz.missingAnswers', { count: check.missing })} ${t('quiz.submitWarning')}`
        : t('quiz.submitWarning');
    if (!(await confirm(t('quiz.submitAll'), warning))) return;
    await sheet.submit();
  };

  return (
    <div
      data-testid="quiz-answer-sheet"
      data-quiz-id={view.id}
      style={{ position: 'absolute', inset: 0, zIndex: 60, background: '#f7f7fb', color: '#111', overflow: 'auto' }}
    >
      <header style={{ display: 'flex', gap: 12, alignItems: 'center', padding: 12, borderBottom: '1px solid #ccd' }}>
        <strong data-testid="quiz-answer-title">{view.config.title}</strong>
        <span data-testid="quiz-answer-clock">{header}</span>
        <span style={{ flex: 1 }} />
        <span data-testid="quiz-answer-save-state">
          {state.saveState ? t(state.saveState) : ''}
          {state.draftError ? ` ${t('quiz.draftError')}` : ''}
        </span>
        {preview && <em>{t('quiz.previewHelp')}</em>}
        {onClose && (
          <button type="button" data-testid="quiz-answer-close" onClick={onClose}>
            {t('quiz.close')}
          </button>
        )}
      </header>
      {state.error && (
        <div role="alert" data-testid="quiz-answer-error" style={{ color: '#b00020', padding: '4px 12px' }}>
          {t(state.error)}
        </div>
      )}
      {state.imageError && (
        <div role="alert" style={{ padding: '4px 12px' }}>
          {t('quiz.error.imageRetry')}{' '}
          <button type="button" data-testid="quiz-retry-images" onClick={() => sheet.retryImages()}>
            {t('quiz.retryImages')}
          </button>
        </div>
      )}
      <main style={{ padding: 12, display: 'flex', flexDirection: 'column', gap: 16 }}>
        {view.config.questions.map((question, index) => (
          <AnswerQuestion
            key={question.id}
            index={index}
            question={question}
            image={question.imageId ? state.images[question.imageId] : undefined}
            answer={state.answers[question.id] ?? ''}
            locked={locked}
            edit={(text) => sheet.edit(question.id, text)}
            t={t}
          />
        ))}
      </main>
      <footer style={{ padding: 12 }}>
        {own?.submitted ? (
          <strong data-testid="quiz-answer-submitted">
            {t(preview ? 'quiz.previewSubmitted' : own.persisted ? 'quiz.submittedSaved' : 'quiz.submittedPending')}
          </strong>
        ) : (
          <button type="button" data-testid="quiz-submit" disabled={locked} onClick={() => void submit()}>
            {state.submitting ? t('quiz.submitting') : t('quiz.submitAll')}
          </button>
        )}
      </footer>
    </div>
  );
}

interface AnswerQuestionProps {
  index: number;
  question: QuizQuestion;
  image?: string;
  answer: string;
  locked: boolean;
  edit(text: string): boolean;
  t: T;
}

function AnswerQuestion({ index, question, image, answer, locked, edit, t }: AnswerQuestionProps) {
  const choice = (value: string, label: string, testId: string) => (
    <button
      key={value}
      type="button"
      data-testid={testId}
      aria-pressed={answer === value}
      disabled={locked}
      onClick={() => edit(value)}
      style={{ fontWeight: answer === value ? 700 : 400, border: answer === value ? '2px solid #335' : undefined }}
    >
      {label}
    </button>
  );
  return (
    <section data-testid={`quiz-answer-question-${index + 1}`} data-question-id={question.id}>
      <div>
        <strong>{t('quiz.questionNumber', { number: index + 1 })}</strong> {question.prompt}
      </div>
      {question.imageId &&
        (image ? (
          <img data-testid="quiz-answer-image" src={image} alt={t('quiz.questionImage')} style={{ maxWidth: 480 }} />
        ) : (
          <span>{t('quiz.receivingImage')}</span>
        ))}
      <div style={{ marginTop: 6, display: 'flex', gap: 6, flexWrap: 'wrap' }}>
        {question.kind === 'ox' && [
          choice('O', t('quiz.true'), 'quiz-answer-O'),
          choice('X', t('quiz.false'), 'quiz-answer-X'),
        ]}
        {question.kind === 'choice' &&
          question.options.map((option, n) => choice(option.id, option.text, `quiz-answer-option-${n + 1}`))}
        {question.kind === 'number' && (
          <>
            <input
              data-testid="quiz-answer-input"
              inputMode="decimal"
              placeholder={t('quiz.numberPlaceholder')}
              value={answer}
              disabled={locked}
              maxLength={INPUT_LIMITS.numberAnswer}
              onChange={(event) => edit(event.target.value)}
            />
            {question.unit && <span>{question.unit}</span>}
          </>
        )}
        {question.kind === 'text' &&
          (question.multiline ? (
            <textarea
              data-testid="quiz-answer-input"
              placeholder={t('quiz.answerPlaceholder')}
              value={answer}
              disabled={locked}
              maxLength={INPUT_LIMITS.textAnswer}
              onChange={(event) => edit(event.target.value)}
            />
          ) : (
            <input
              data-testid="quiz-answer-input"
              placeholder={t('quiz.answerPlaceholder')}
              value={answer}
              disabled={locked}
              maxLength={INPUT_LIMITS.textAnswer}
              onChange={(event) => edit(event.target.value)}
            />
          ))}
      </div>
    </section>
  );
}

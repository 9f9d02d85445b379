// The teacher's view of a running quiz (or of a saved result, archived): how many handed in, one chip per student
// with state and score, the selected student's answers beside the model answers, and the end of the quiz.
import { useState } from 'react';
import type { AnswerLabel, QuizView } from '../../../services/quiz';
import { answerRows, canStartNew, studentChips } from './liveModel';

type T = (key: string, ...args: unknown[]) => string;

export interface QuizLiveViewProps {
  view: QuizView;
  /** A saved result: read-only, without the service. */
  archived?: boolean;
  archiveError?: string | null;
  confirm(title: string, message: string): Promise<boolean>;
  end?(): Promise<unknown>;
  startNew?(): void;
  close(): void;
  t: T;
}

const labelText = (label: AnswerLabel, t: T) => ('key' in label ? t(label.key) : label.text);

export function QuizLiveView({ view, archived, archiveError, confirm, end, startNew, close, t }: QuizLiveViewProps) {
  const chips = studentChips(view);
  const [selected, setSelected] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submission = (view.submissions ?? []).find((s) => s.studentId === (selected ?? chips[0]?.studentId));
  const count = { count: view.submittedCount, total: view.participantCount };
  return (
    <div
      data-testid="quiz-live-view"
      data-archived={archived ? 'true' : 'false'}
      data-status={view.status}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 55,
        background: '#f4f5fa',
        color: '#111',
        overflow: 'auto',
        padding: 16,
      }}
    >
      <header style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
        <strong>{view.config.title}</strong>
        {archived && <em>{t('quiz.archived')}</em>}
        <span
          data-testid="quiz-submission-count"
          data-submitted={view.submittedCount}
          data-total={view.participantCount}
        >
          {t(view.participantCount === 1 ? 'quiz.submissionCount.one' : 'quiz.submissionCount', count)}
        </span>
        <span data-testid="quiz-live-status">
          {t(
            view.status === 'open'
              ? 'quiz.inProgress'
              : view.status === 'closing'
                ? 'quiz.collectingAnswers'
                : 'quiz.closed',
          )}
        </span>
        <span style={{ flex: 1 }} />
        {!archived && view.status === 'open' && end && (
          <button
            type="button"
            data-testid="quiz-end"
            disabled={busy}
            onClick={() =>
              void (async () => {
                if (!(await confirm(t('quiz.endQuiz'), t('quiz.endConfirm')))) return;
                setBusy(true);
                await end().finally(() => setBusy(false));
              })()
            }
          >
            {t('quiz.endQuiz')}
          </button>
        )}
        {!archived && startNew && (
          <button type="button" data-testid="quiz-start-new" disabled={!canStartNew(view)} onClick={startNew}>
            {t('quiz.new')}
          </button>
        )}
        <button type="button" data-testid="quiz-live-close" onClick={close}>
          {t('quiz.close')}
        </button>
      </header>
      {archiveError && (
        <div role="alert" data-testid="quiz-archive-error" style={{ color: '#b00020' }}>
          {t('quiz.archiveError')} {t(archiveError)}
        </div>
      )}
      <div data-testid="quiz-chips" style={{ display: 'flex', gap: 8, flexWrap: 'wrap', margin: '12px 0' }}>
        {chips.map((chip) => (
          <button
            key={chip.studentId}
            type="button"
            data-testid="quiz-chip"
            data-student-id={chip.studentId}
            data-state={chip.state}
            data-percent={chip.percent ?? ''}
            onClick={() => setSelected(chip.studentId)}
            style={{ fontWeight: chip.studentId === submission?.studentId ? 700 : 400 }}
          >
            {chip.name} · {t(chip.state)} · {chip.percent === null ? t('quiz.noSolution') : `${chip.percent}%`}
          </button>
        ))}
      </div>
      {submission && (
        <section data-testid="quiz-student-answers">
          <h4>
            {submission.name}
            {submission.submitted &&
              ` · ${t(submission.automatic ? 'quiz.automaticSubmission' : 'quiz.studentSubmission')}`}
          </h4>
          {answerRows(view, submission).map((row, index) => (
            <div key={row.questionId} style={{ marginBottom: 6 }}>
              <strong>{t('quiz.questionNumber', { number: index + 1 })}</strong> {row.prompt}
              <div>{labelText(row.answer, t)}</div>
              {row.model && (
                <div style={{ color: '#2a6' }}>{t('quiz.modelAnswerValue', { answer: labelText(row.model, t) })}</div>
              )}
            </div>
          ))}
        </section>
      )}
    </div>
  );
}

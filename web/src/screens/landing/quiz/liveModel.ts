// The teacher's live view of a quiz as plain data: the submission count, one chip per student with its state and
// score, and the selected student's answers beside the model answers.
import { answerLabel, gradeAnswers, type AnswerLabel, type QuizView, type Submission } from '../../../services/quiz';

export type ChipState = 'quiz.submitted' | 'quiz.pending' | 'quiz.collectingAnswers' | 'quiz.solving';

export interface StudentChip {
  studentId: string;
  name: string;
  number: string;
  state: ChipState;
  /** The score in percent, or null (`quiz.noSolution`). */
  percent: number | null;
  automatic: boolean;
}

export function chipState(view: QuizView, submission: Submission): ChipState {
  if (submission.submitted) return 'quiz.submitted';
  if (view.status === 'closing') return 'quiz.collectingAnswers';
  if (view.status === 'closed') return 'quiz.pending';
  return 'quiz.solving';
}

export function studentChips(view: QuizView): StudentChip[] {
  return (view.submissions ?? []).map((submission) => ({
    studentId: submission.studentId,
    name: submission.name,
    number: submission.number,
    state: chipState(view, submission),
    percent: gradeAnswers(view.config, submission.answers, submission.submitted)?.percent ?? null,
    automatic: submission.automatic,
  }));
}

export interface AnswerRow {
  questionId: string;
  prompt: string;
  answer: AnswerLabel;
  model: AnswerLabel | null;
}

/** One student's answers question by question, with the model answer where the paper has one. */
export function answerRows(view: QuizView, submission: Submission): AnswerRow[] {
  return view.config.questions.map((question) => ({
    questionId: question.id,
    prompt: question.prompt,
    answer: answerLabel(question, submission.answers[question.id]),
    model:
      question.solution !== undefined && question.solution !== '' ? answerLabel(question, question.solution) : null,
  }));
}

/** A new quiz may follow only once this one is closed and its results are saved. */
export const canStartNew = (view: QuizView | null): boolean =>
  view === null || (view.status === 'closed' && view.savedRevision >= view.revision);

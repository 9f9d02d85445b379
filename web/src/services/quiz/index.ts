// The quiz area: the document model and grading, the live quiz service, the local library and result store, and the
// result archiver. The page has one library, on the shell's quiz folder (the page's storage outside the shell).
import { pageQuizFileStore } from './fileStore';
import { QuizLibrary } from './library';

export * from './model';
export { quizErrorKey } from './errors';
export { createQuizFileStore, type QuizFileOperation, type QuizFs } from './fileStore';
export {
  QuizLibrary,
  canRestoreDraft,
  draftKey,
  type LibraryEntry,
  type QuizDraft,
  type QuizPreset,
  type QuizResultRecord,
} from './library';
export { QuizService, type QuizTransport } from './quizService';
export { QuizResultArchiver } from './resultArchiver';

let library: QuizLibrary | null = null;

export function pageQuizLibrary(): QuizLibrary {
  library ??= new QuizLibrary({ files: pageQuizFileStore() });
  return library;
}

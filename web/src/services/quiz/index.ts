// The quiz area as the screens see it: the document model and grading, the local library and result store, and the
// result archiver; the live quiz service reaches them through the service registry. The page has one library, on the
// shell's quiz folder (the page's storage outside the shell).
import { pageQuizFileStore } from './fileStore';
import { QuizLibrary } from './library';

export * from './model';
export { quizErrorKey } from './errors';
export {
  QuizLibrary,
  canRestoreDraft,
  draftKey,
  type LibraryEntry,
  type QuizDraft,
  type QuizResultRecord,
} from './library';
export { QuizResultArchiver } from './resultArchiver';

let library: QuizLibrary | null = null;

export function pageQuizLibrary(): QuizLibrary {
  library ??= new QuizLibrary({ files: pageQuizFileStore() });
  return library;
}

// The page's quiz service: the registry makes one per transport through its "quiz" neighbour. Imported once by the
// page's service factories for this side effect. Whole-application tests may also reach the page's library
// through the test hooks, which only exist when the shell runs with its test switch.
import { registerRegistryNeighbour } from '../contracts/registryNeighbours';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { realTimers } from '../http/timers';
import { pageQuizLibrary } from './index';
import { QuizService, type QuizTransport } from './quizService';

registerRegistryNeighbour(
  'quiz',
  (transport) => new QuizService({ transport: transport as QuizTransport, timers: realTimers, log: console }),
);

registerE2EHooks({ quizLibrary: pageQuizLibrary });

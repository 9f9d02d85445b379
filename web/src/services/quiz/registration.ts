// The page's quiz service: the registry makes one per transport through its "quiz" neighbour. Imported once by the
// page's service factories for this side effect.
import { registerRegistryNeighbour } from '../contracts/registryNeighbours';
import { realTimers } from '../http/timers';
import { QuizService, type QuizTransport } from './quizService';

registerRegistryNeighbour(
  'quiz',
  (transport) => new QuizService({ transport: transport as QuizTransport, timers: realTimers, log: console }),
);

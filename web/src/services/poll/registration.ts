// The page's poll service: the registry makes one per transport through its "poll" neighbour. Imported once by the
// page's service factories for this side effect.
import { registerRegistryNeighbour } from '../contracts/registryNeighbours';
import { realTimers } from '../http/timers';
import { PollService, type PollTransport } from './pollService';

registerRegistryNeighbour(
  'poll',
  (transport) => new PollService({ transport: transport as PollTransport, timers: realTimers, log: console }),
);

// The classroom service stand-in for contract tests: started in-process on loopback with a clock the test moves,
// and the page's HTTP instances pointed at it through the shell transport of the fake `__ORVEL__`.
import { startStandin, type Standin } from '../../../tools/classroom-standin/src/index.ts';
import './fakeNativeStores'; // the native auto-login and secret stores
import { installFakeOrvel, type FakeOrvel } from './fakeOrvel';
import { FakeTimers } from './fakeTimers';
import { setInstanceDepsForTests } from '../services/http/instances';
import { realTimers } from '../services/http/timers';
import { createShellTransport } from '../services/http/transport';
import { resetDeviceIdForTests } from '../services/storage/deviceId';
import { resetStorageHelperForTests } from '../services/storage/storageHelper';

export interface Harness {
  standin: Standin;
  clock: FakeTimers; // the stand-in's clock: nothing else is scheduled on it
  fake: FakeOrvel;
  stop(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const clock = new FakeTimers();
  const standin = await startStandin({ clock, seed: { teacherPassword: 'demo-password-1' } });
  localStorage.clear();
  const fake = installFakeOrvel();
  resetStorageHelperForTests();
  resetDeviceIdForTests();
  setInstanceDepsForTests({
    transport: createShellTransport({
      isOrvel: () => true,
      fetch: () => Promise.reject(new Error('the page fetch is not used inside the shell')),
      timers: realTimers,
      warn: () => undefined,
    }),
    record: () => undefined,
    // The stand-in is the account host too: the license fallback lands on its "/api/v1" paths.
    endpoints: () => ({ serviceUrl: standin.url, accountUrl: standin.url, schoolInfoUrl: `${standin.url}/neis` }),
    endpointsReady: async () => undefined,
  });
  return {
    standin,
    clock,
    fake,
    async stop() {
      setInstanceDepsForTests(null);
      fake.uninstall();
      await standin.close();
    },
  };
}

export const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'demo-password-1' };

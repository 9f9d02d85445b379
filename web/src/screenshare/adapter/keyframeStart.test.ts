// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { installFakeOrvel } from '../../testing/fakeOrvel';
import { resetKeyframeRequestListener } from './keyframeRequestListener';
import { startKeyframeRequestListener } from './keyframeStart';

const requested: string[] = [];
vi.mock('./keyframeProducers', () => ({
  teacherBroadcastServes: (sessionId: string) => sessionId === 'teacher-broadcast',
  latestAdapter: () => ({ requestKeyframe: (sessionId: string) => requested.push(sessionId) > 0 }),
}));

afterEach(() => resetKeyframeRequestListener());

it('routes requests that arrive before the producers are loaded, in their order, past the teacher broadcast', async () => {
  const fake = installFakeOrvel();
  startKeyframeRequestListener();
  for (const id of ['thumb.1', 'teacher-broadcast', 'thumb.2']) {
    await fake.global.event.emit('screenshare:screen-capture:requestKeyframe', id);
  }
  await vi.waitFor(() => expect(requested).toEqual(['thumb.1', 'thumb.2']));
  fake.uninstall();
});

// The service connectivity check: what each answer (or silence) of the health path means, and the checked variant's
// one re-check after 3 s.
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { CONNECTIVITY_MESSAGES, createConnectivityCheck } from './connectivity';

function check(answers: (number | null | 'throw')[], online: boolean[] = [true]) {
  const timers = new FakeTimers();
  const getStatus = vi.fn(async () => {
    const answer = answers.length > 1 ? answers.shift()! : answers[0];
    if (answer === 'throw') throw new Error('socket hang up');
    return answer;
  });
  const isOnline = vi.fn(() => (online.length > 1 ? online.shift()! : online[0]));
  return { timers, getStatus, connectivity: createConnectivityCheck({ getStatus, isOnline, timers }) };
}

describe('connectivity check', () => {
  it.each([
    ['200', [200], [true], 'service_ready'],
    ['an error status below 500', [404], [true], 'service_ready'],
    ['a 5xx', [503], [true], 'service_unreachable'],
    ['no answer', [null], [true], 'service_unreachable'],
    ['a failed request', ['throw'], [true], 'service_unreachable'],
    ['no answer and then offline', [null], [true, false], 'link_only'],
    ['offline from the start', [200], [false], 'offline'],
  ] as const)('%s gives %s', async (_name, answers, online, status) => {
    const { connectivity } = check([...answers], [...online]);
    const result = await connectivity.checkConnectivity();
    expect(result).toEqual({
      isConnected: status === 'service_ready',
      status,
      message: CONNECTIVITY_MESSAGES[status],
    });
  });

  it('asks the health path uncached with a 3 s limit', async () => {
    const { connectivity, getStatus, timers } = check([200]);
    await connectivity.checkConnectivity();
    expect(getStatus).toHaveBeenCalledWith(
      '/proxy/health',
      { _connectivityCheck: timers.now() },
      { 'Cache-Control': 'no-cache', Pragma: 'no-cache' },
      3_000,
    );
    expect(CONNECTIVITY_MESSAGES.service_unreachable).toBe('인터넷 연결 또는 Tovanta 서버 상태를 확인해 주세요.');
  });

  it.each([
    ['connected at once', [200], 1, 'service_ready'],
    ['doubtful, then ready after 3 s', [503, 200], 2, 'service_ready'],
    ['doubtful twice', [null, null], 2, 'service_unreachable'],
  ] as const)('checked: %s', async (_name, answers, calls, status) => {
    const { connectivity, getStatus, timers } = check([...answers]);
    const started = timers.now();
    const result = await runOnFakeTime(timers, connectivity.checkConnectivityChecked());
    expect(result.status).toBe(status);
    expect(getStatus).toHaveBeenCalledTimes(calls);
    if (calls === 2) expect(timers.now() - started).toBeGreaterThanOrEqual(3_000);
  });

  it('checked: offline is not checked again', async () => {
    const { connectivity, getStatus } = check([200], [false]);
    expect((await connectivity.checkConnectivityChecked()).status).toBe('offline');
    expect(getStatus).not.toHaveBeenCalled();
    expect(() => connectivity.assertOnlineBeforeJoin()).toThrow('네트워크에 연결되어 있지 않습니다.');
  });
});

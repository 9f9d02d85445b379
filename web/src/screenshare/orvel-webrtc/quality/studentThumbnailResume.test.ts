import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { ResumeChainStore } from '../../lanes/resumeChains';
import { sendThumbnailOverBrowserChannel } from './browserThumbnailSend';
import { StudentThumbnailResume, type StudentResumeDeps } from './studentThumbnailResume';

const quiet = { info: () => undefined, warn: () => undefined };
const TEACHER = 'teacher-1';

function setup(over: Partial<StudentResumeDeps> = {}) {
  const timers = new FakeTimers();
  const wire: Record<string, unknown>[] = [];
  const contracts: Record<string, unknown>[] = [];
  const chains = new ResumeChainStore();
  const monitor = {
    start: vi.fn(),
    resumeAdapter: vi.fn(async () => true),
    hasThumbnailSession: () => true,
    bootstrapSession: vi.fn(async () => true),
  };
  const report = vi.fn();
  const resume = new StudentThumbnailResume({
    timers,
    log: quiet,
    clientId: () => 'student-a',
    chains,
    realtimeBlocksRecovery: () => false,
    setContract: (_id, contract) => contracts.push(contract),
    channel: () => ({ isOpen: () => true, send: (message) => wire.push(message) }),
    generation: () => 4,
    pendingAuthorityEpoch: () => 9,
    authoritySkipsCleanup: () => false,
    monitor,
    report,
    ...over,
  });
  const flush = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  return { timers, wire, contracts, chains, monitor, report, resume, flush };
}

describe('resumeThumbnailProducerChain', () => {
  it('puts nothing on the wire while frames flowed less than 1.5 s ago', async () => {
    const { resume, wire, contracts, monitor, timers } = setup();
    resume.noteFrameSent(TEACHER);
    timers.advance(1_400);
    await expect(resume.resumeThumbnailProducerChain(TEACHER, 'count:4')).resolves.toBe(true);
    expect(wire).toEqual([]);
    expect(monitor.start).not.toHaveBeenCalled();
    expect(contracts).toEqual([{ producer: 'started', render: 'alive', acknowledged: true }]);
  });

  it('sends the bootstrap and request-quality, resumes the monitor and waits for the first frame', async () => {
    const { resume, wire, monitor, flush, chains } = setup();
    const running = resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    resume.noteFrameSent(TEACHER);
    await expect(running).resolves.toBe(true);
    expect(wire.map((m) => m.type)).toEqual(['recv-bootstrap', 'request-quality']);
    expect(wire[0]).toMatchObject({ lane: 'teacher-recv-evidence', peerKey: `send-${TEACHER}`, teacherId: TEACHER });
    expect(wire[1]).toMatchObject({ expectsSurveillanceResume: true, surveillanceResumeEpoch: 9 });
    expect(monitor.resumeAdapter).toHaveBeenCalledWith(TEACHER, 'count:4');
    expect(chains.get('student-a', 9)?.status).toBe('armed');
  });

  it('delays request-quality to 200 ms after a fresh answer', async () => {
    const { resume, wire, timers, flush } = setup();
    resume.noteQualityAnswer(TEACHER);
    timers.advance(50);
    void resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    expect(wire.map((m) => m.type)).toEqual(['recv-bootstrap']);
    timers.advance(150);
    expect(wire.map((m) => m.type)).toEqual(['recv-bootstrap', 'request-quality']);
  });

  it('skips a second resume within 1 s unless forced', async () => {
    const { resume, wire, flush } = setup();
    void resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    await resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    expect(wire.filter((m) => m.type === 'recv-bootstrap')).toHaveLength(1);
    void resume.resumeThumbnailProducerChain(TEACHER, 'count:4', { force: true });
    await flush();
    expect(wire.filter((m) => m.type === 'recv-bootstrap')).toHaveLength(2);
  });

  it.each([
    [
      'the realtime route blocks recovery',
      { realtimeBlocksRecovery: () => true },
      { producer: 'dormant', consumer: 'detached', render: 'suspended' },
    ],
    ['the channel never opens', { channel: () => null }, { producer: 'dormant', consumer: 'waiting-dc' }],
  ])('fails when %s', async (_what, over, contract) => {
    const { resume, wire, contracts, timers, flush } = setup(over);
    const running = resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    for (let i = 0; i < 40; i += 1) {
      timers.advance(100);
      await flush();
    }
    await expect(running).resolves.toBe(false);
    expect(wire).toEqual([]);
    expect(contracts.at(-1)).toMatchObject(contract);
  });

  it('bootstraps a thumbnail session when the adapter cannot resume and has none', async () => {
    const { resume, monitor, flush, timers } = setup();
    monitor.resumeAdapter.mockResolvedValue(false);
    monitor.hasThumbnailSession = () => false;
    void resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    expect(monitor.bootstrapSession).toHaveBeenCalledWith(`surveillance_student-a_${timers.now()}`);
  });

  it('reports the first-frame time-out; the receipt time-out re-triggers once, then exhausts the chain', async () => {
    const { resume, wire, report, chains, timers, flush } = setup();
    void resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    timers.advance(2_000);
    await flush();
    expect(report).toHaveBeenCalledWith('ORVEL_THUMBNAIL_FIRST_FRAME_ACK_TIMEOUT', expect.any(Object));
    timers.advance(2_600);
    await flush();
    const requests = () => wire.filter((m) => m.type === 'request-quality');
    expect(requests()).toHaveLength(2);
    expect(requests()[1]).toMatchObject({ retriggerReason: 'teacher-receipt-timeout-after-return' });
    expect(resume.retriggerCount(TEACHER)).toBe(1);
    timers.advance(2_000);
    await flush();
    timers.advance(2_600);
    await flush();
    expect(requests()).toHaveLength(2);
    expect(chains.get('student-a', 9)?.status).toBe('exhausted');
  });

  it('an acknowledged receipt cancels the time-out', async () => {
    const { resume, wire, timers, flush } = setup();
    const running = resume.resumeThumbnailProducerChain(TEACHER, 'count:4');
    await flush();
    resume.noteFrameSent(TEACHER);
    await running;
    resume.acknowledgeReceipt(TEACHER);
    timers.advance(5_000);
    await flush();
    expect(wire.filter((m) => m.type === 'request-quality')).toHaveLength(1);
  });
});

describe('browser channel send rules', () => {
  const big = new Uint8Array(2_000);
  it.each([
    ['sent', {}, big],
    ['stale', { generation: 3 }, big],
    ['closed', { readyState: 'connecting' }, big],
    ['held', { held: true }, big],
    ['too-small', {}, new Uint8Array(1_024)],
    ['buffer-full', { bufferedAmount: 131_073 }, big],
  ])('%s', (outcome, patch, packet) => {
    const send = vi.fn();
    const warn = vi.fn();
    const channel = { readyState: 'open', bufferedAmount: 131_072, send, ...patch };
    const state = { generation: 4, currentGeneration: 4, held: false, ...patch };
    expect(sendThumbnailOverBrowserChannel(channel, packet, state, { warn })).toBe(outcome);
    expect(send).toHaveBeenCalledTimes(outcome === 'sent' ? 1 : 0);
    if (outcome === 'buffer-full') expect(warn.mock.calls[0][0]).toBe('DC buffer full, dropping thumbnail frame');
  });
});

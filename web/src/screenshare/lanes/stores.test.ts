import { describe, expect, it, vi } from 'vitest';
import { normalizeChainId, ResumeChainStore } from './resumeChains';
import { ThumbnailHoldStore } from './thumbnailHold';

describe('thumbnail hold and resend', () => {
  it('forgets packets while the image is held and paces keep-alives by the resend interval', () => {
    const cleared: unknown[] = [];
    const store = new ThumbnailHoldStore(1_000, (handle) => cleared.push(handle));
    store.rememberPacket('t1', new Uint8Array([1]), 10);
    expect(store.getPacket('t1')).toEqual({ packet: new Uint8Array([1]), sentAt: 10 });
    expect(store.shouldSendHoldKeepalive('t1', 10)).toBe(false);

    store.setImageHeld(true);
    expect(store.getPacket('t1')).toBeNull();
    store.rememberPacket('t1', new Uint8Array([2]), 20);
    expect(store.getPacket('t1')).toBeNull();
    expect(store.shouldSendHoldKeepalive('t1', 20)).toBe(true);
    store.markHoldKeepaliveSent('t1', 20);
    expect(store.shouldSendHoldKeepalive('t1', 1_019)).toBe(false);
    expect(store.shouldSendHoldKeepalive('t1', 1_020)).toBe(true);

    store.setImageHeld(false);
    store.rememberPacket('t1', new Uint8Array([3]), 30);
    store.registerTimer('t1', 'timer-a');
    store.registerTimer('t1', 'timer-b');
    store.stopResend('t1');
    expect(cleared).toEqual(['timer-a', 'timer-b']);
    expect(store.getPacket('t1')).toBeNull();
  });

  it('lets a heartbeat warning through once per window', () => {
    const store = new ThumbnailHoldStore();
    expect([0, 4_999, 5_000, 5_001].map((now) => store.shouldLogHeartbeatWarning('t1', now))).toEqual([
      true,
      false,
      true,
      false,
    ]);
    expect(store.shouldLogHeartbeatWarning('t1', 6_000, 1_000)).toBe(true);
  });
});

describe('resume chains', () => {
  it.each([
    ['android-baseline-anchor:teacher-1:lin-a:4', 'teacher-baseline:teacher-1:lin-a:4:dc-only'],
    ['teacher-baseline:teacher-1:lin-a:4:dc-only', 'teacher-baseline:teacher-1:lin-a:4:dc-only'],
    ['android-baseline-anchor:teacher-1:4', 'android-baseline-anchor:teacher-1:4'],
    ['chain-77', 'chain-77'],
  ])('reads %s as %s', (id, normalised) => {
    expect(normalizeChainId(id)).toBe(normalised);
  });

  it('walks a chain from armed to completed with its expectation under the send key', () => {
    const cleared: string[] = [];
    const store = new ResumeChainStore({ clear: (key) => cleared.push(key) });
    const chainId = 'teacher-baseline:teacher-1:lin:4:dc-only';
    const armed = store.ensureChain({ clientId: 's1', chainId, mode: 'thumbnail', epoch: 4, reason: 'stall', now: 1 });
    expect(armed.status).toBe('armed');
    expect(
      store.ensureChain({ clientId: 's1', chainId: 'x', mode: 'realtime', epoch: 4, reason: 'again', now: 2 }),
    ).toBe(armed);
    expect([armed.mode, armed.lastReason, armed.chainId]).toEqual(['realtime', 'again', chainId]);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    store.acknowledge(
      {
        clientId: 's1',
        chainId: 'android-baseline-anchor:teacher-1:lin:4',
        epoch: 4,
        mode: 'thumbnail',
        teacherId: 'teacher-1',
        rerequestCount: 2,
      },
      10,
    );
    expect(warn).not.toHaveBeenCalled();
    expect(armed).toMatchObject({ status: 'acknowledged', lastAcknowledgedAt: 10, rerequestCount: 2 });
    expect(store.expectation('teacher-1')).toEqual({
      chainId,
      epoch: 4,
      mode: 'thumbnail',
      teacherId: 'teacher-1',
      acknowledgedAt: 10,
      rerequestCount: 2,
    });

    store.confirmReemit('s1', 4, 11);
    store.acquireReceipt('s1', 4, 'corr-1', 12);
    store.acquireReceipt('s1', 4, 'corr-2', 13);
    expect(armed).toMatchObject({ status: 'receipt_acquired', firstFreshReceiptCorrelationId: 'corr-1' });
    store.complete('s1', 4, 14);
    expect(armed).toMatchObject({ status: 'completed', completedAt: 14 });
    expect(store.expectation('teacher-1')).toBeNull();
    expect(cleared).toEqual(['send-teacher-1']);
    warn.mockRestore();
  });

  it('exhausting reports it, drops the expectation and logs a chain id that differs on acknowledgement', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store = new ResumeChainStore();
    store.ensureChain({ clientId: 's1', chainId: 'chain-a', mode: 'thumbnail', epoch: 1, reason: 'stall', now: 0 });
    store.acknowledge(
      { clientId: 's1', chainId: 'chain-b', epoch: 1, mode: 'thumbnail', teacherId: 't', rerequestCount: 1 },
      5,
    );
    expect(warn.mock.calls[0][0]).toContain('differs');
    expect(store.exhaust('s1', 1, 'limit')?.status).toBe('exhausted');
    expect(warn.mock.calls[1][0]).toContain('ORVEL_SURVEILLANCE_RESUME_REREQUEST_EXHAUSTED');
    expect(store.expectation('t')).toBeNull();
    expect(store.complete('s1', 1, 6)?.status).toBe('exhausted');
    warn.mockRestore();
  });
});

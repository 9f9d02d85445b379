import { describe, expect, it, vi } from 'vitest';
import { retireSplitIdentities, removeScopedEntries, type ActiveStreamEntry } from './projectionPublishing';
import {
  applyScopeCleanup,
  cleanupCandidates,
  handleTeacherShareEnded,
  stopTeacherShare,
  type ScopeCleanupHost,
  type TeacherShareStopHost,
} from './shareStop';

function fakeStopHost(overrides: Partial<TeacherShareStopHost> = {}) {
  const steps: string[] = [];
  const sent: { participantId: string; metadata: Record<string, unknown> }[] = [];
  const host: TeacherShareStopHost = {
    releaseShareBudget: () => void steps.push('budget'),
    shareDescriptors: () => [
      {
        participantId: 's1',
        peerKey: 'share-teacher-1:x',
        teacherShareSessionId: 'x',
        contractSessionId: 'teacher-share:teacher-1:x',
        activeLaneId: 'teacher-share-lane:teacher-1:x',
      },
      {
        participantId: 's2',
        peerKey: null,
        teacherShareSessionId: null,
        contractSessionId: 'teacher-share:teacher-1:x',
        activeLaneId: null,
      },
    ],
    sendStop: async (participantId, metadata) => {
      steps.push(`stop:${participantId}`);
      sent.push({ participantId, metadata });
      return true;
    },
    terminateShareScope: ({ participantId }) => void steps.push(`scope:${participantId}`),
    clearRuntimeRecoveryRetries: () => void steps.push('retries'),
    nativeBroadcastEnabledOrActive: () => true,
    stopNativeBroadcast: async () => void steps.push('native'),
    cancelNativeQualityRefresh: () => void steps.push('quality'),
    cleanLocalSender: () => void steps.push('local'),
    studentTargets: () => ['s1', 's3'],
    finalizeTermination: (participantId) => void steps.push(`final:${participantId}`),
    updateGlobalShareState: (state) => void steps.push(`global:${state.isSharing}`),
    dispatchWindowEvent: (name, detail) => void steps.push(`event:${name}:${String(detail.source)}`),
    now: () => 42,
    log: { warn: vi.fn(), error: vi.fn() },
    ...overrides,
  };
  return { host, steps, sent };
}

describe('stopping the teacher share', () => {
  it('runs its steps in order and tells every participant with a descriptor', async () => {
    const { host, steps, sent } = fakeStopHost();
    await stopTeacherShare(host, 'user-stop');
    expect(steps).toEqual([
      'budget',
      'stop:s1',
      'stop:s2',
      'scope:s1',
      'scope:s2',
      'retries',
      'native',
      'quality',
      'budget',
      'local',
      'final:s1',
      'final:s3',
      'global:false',
      'event:orvel-screen-share-stopped:stop',
    ]);
    expect(sent[0].metadata).toEqual({
      peerKey: 'share-teacher-1:x',
      contract: 'teacher-broadcast-primary',
      intent: 'teacher-broadcast-primary',
      peerRole: 'student-requesting-teacher-broadcast-primary',
      phase: 'REALTIME',
      teacherShareSessionId: 'x',
      contractSessionId: 'teacher-share:teacher-1:x',
      activeLaneId: 'teacher-share-lane:teacher-1:x',
    });
    expect(sent[1].metadata.teacherShareSessionId).toBe('teacher-share:teacher-1:x'); // the contract id stands in
  });

  it('goes on past a failed stop signal and a failed native stop, and skips a native broadcast that is off', async () => {
    const failing = fakeStopHost({
      sendStop: async () => Promise.reject(new Error('Request timeout: MsgType 72 (5000ms)')),
      stopNativeBroadcast: async () => Promise.reject(new Error('no session')),
    });
    await handleTeacherShareEnded(failing.host);
    expect(failing.steps.at(-1)).toBe('event:orvel-screen-share-stopped:ended');
    expect(failing.host.log.error).toHaveBeenCalledWith(
      '[TeacherShareLifecycle] Native broadcast stop failed:',
      expect.any(Error),
    );

    const off = fakeStopHost({ nativeBroadcastEnabledOrActive: () => false });
    await stopTeacherShare(off.host, 'x');
    expect(off.steps).not.toContain('native');
  });
});

describe('scope clean-up', () => {
  function fakeCleanupHost(matches: boolean, closed: number) {
    const log: { code: string; details: Record<string, unknown> }[] = [];
    const host: ScopeCleanupHost = {
      closeSharePeers: () => closed,
      clearIngressResidue: () => 0,
      identityMatches: () => matches,
      clearScopedState: vi.fn(),
      removeNativeOwnership: vi.fn(),
      log: (code, details) => void log.push({ code, details }),
    };
    return { host, log };
  }

  it('clears state and native ownership only for a matching identity, and logs what it did', () => {
    const matching = fakeCleanupHost(true, 1);
    const request = {
      participantId: 's1',
      reason: 'participant_left',
      teacherShareSessionId: 'x',
      removeNativeOwnership: true,
    };
    expect(applyScopeCleanup(matching.host, request)).toEqual({
      applied: true,
      closed: 1,
      ingressCleared: 0,
      stateCleared: true,
    });
    expect(matching.host.removeNativeOwnership).toHaveBeenCalledWith('s1');
    expect(matching.log[0].code).toBe('TEACHER_SHARE_CLEANUP_APPLIED');

    const stale = fakeCleanupHost(false, 0);
    expect(applyScopeCleanup(stale.host, request).applied).toBe(false);
    expect(stale.host.clearScopedState).not.toHaveBeenCalled();
    expect(stale.log[0].code).toBe('TEACHER_SHARE_CLEANUP_SKIPPED');
  });

  it('considers every participant a table knows, once, while it has share state', () => {
    const candidates = cleanupCandidates(
      {
        targets: ['s1', 's2'],
        nativeBroadcastPeers: ['s2', 's3'],
        ingressTracked: ['s4'],
        activeProjectionStreams: [''],
      },
      (id) => id !== 's3',
    );
    expect(candidates).toEqual(['s1', 's2', 's4']);
  });
});

describe('active-stream entries of the share', () => {
  const port = (list: ActiveStreamEntry[]) => {
    let current = list;
    const commits: string[] = [];
    return {
      getActiveStreams: () => current,
      commitActiveStreams: (next: ActiveStreamEntry[], reason: string) => {
        current = next;
        commits.push(reason);
      },
      list: () => current,
      commits,
    };
  };

  it('retires split identities of the participant and removes scoped entries', () => {
    const streams = port([
      {
        clientId: 'teacher-1',
        contract: 'teacher-share',
        contractSessionId: 'teacher-share:teacher-1:x',
        activeLaneId: 'teacher-share-lane:teacher-1:x',
      },
      {
        clientId: 'teacher-1',
        contract: 'teacher-share',
        contractSessionId: 'teacher-share:teacher-1:old',
        activeLaneId: 'teacher-share-lane:teacher-1:old',
      },
      { clientId: 'teacher-1', contract: 'realtime' },
      { clientId: 's1', teacherShareSessionId: 'old' },
    ]);
    const canonical = {
      participantId: 'teacher-1',
      contractSessionId: 'teacher-share:teacher-1:x',
      activeLaneId: 'lane:x',
    };
    expect(retireSplitIdentities(streams, canonical, 'canonical')).toBe(1);
    expect(streams.list().map((e) => e.contractSessionId ?? e.contract ?? e.teacherShareSessionId)).toEqual([
      'teacher-share:teacher-1:x',
      'realtime',
      'old',
    ]);
    expect(retireSplitIdentities(streams, canonical, 'again')).toBe(0);
    expect(
      removeScopedEntries(
        streams,
        { participantId: 'teacher-1', contractSessionId: 'teacher-share:teacher-1:x' },
        'stop',
      ),
    ).toBe(1);
    expect(streams.commits).toEqual(['canonical', 'stop']);
  });
});

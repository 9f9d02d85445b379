import { describe, expect, it } from 'vitest';
import {
  checkTerminationResidue,
  classifyTerminationReason,
  isTerminalClassification,
} from './terminationClassification';

describe('termination classes', () => {
  it.each([
    ['screen_share_stopped_by_teacher', 'native-stop', true],
    ['peer_disconnected_grace', 'connection-failure', false],
    ['ice_restart', 'unknown', false],
    ['full_reset', 'full-reset', true],
    ['Participant-Left', 'participant-left', true],
    ['handleParticipantLeft', 'participant-left', true],
    ['roomexit', 'participant-left', true],
    ['class:end', 'class-end', true],
    ['service_destroy', 'class-end', true],
    ['track-ended', 'track-ended', true],
    ['screen:share_ended', 'track-ended', true],
    ['  PERMISSION denied ', 'permission-revoked', true],
    ['broadcast-cleanup', 'native-stop', true],
    ['stopscreenshare', 'native-stop', true],
    ['appState:inactive', 'app-background', false],
    ['receiver_0', 'receiver-zero', false],
    ['zero-receiver', 'receiver-zero', false],
    ['connection:failed', 'connection-failure', false],
    ['connection_closed', 'connection-failure', false],
    ['cleanupConnections', 'full-reset', true],
    ['', 'unknown', false],
  ])('%j is %s (final: %s)', (reason, category, terminal) => {
    const classification = classifyTerminationReason(reason);
    expect(classification).toMatchObject({
      category,
      terminal,
      categoryTerminal: terminal,
      useCase: terminal ? 'terminate' : 'reattach',
      normalizedReason: reason.trim().toLowerCase(),
    });
    expect(isTerminalClassification(classification)).toBe(terminal);
  });

  it('the caller may override finality, also for an unknown reason', () => {
    expect(classifyTerminationReason('ice_restart', { terminalOverride: true })).toMatchObject({
      category: 'unknown',
      terminal: true,
      categoryTerminal: false,
      useCase: 'terminate',
    });
    const kept = classifyTerminationReason('class_end', { terminalOverride: false });
    expect(kept).toMatchObject({ terminal: false, useCase: 'reattach' });
    expect(isTerminalClassification(kept)).toBe(true);
  });

  it('lists the residue of a final teardown in order, only for the parts that were cleared', () => {
    const classification = classifyTerminationReason('class_end');
    const snapshot = {
      authority: { baselineAuthorityKey: 'k', baselineContractSessionId: 'c' },
      activeLane: 'lane',
      activeLaneContractSessionId: null,
      teacherShareSessionId: 's',
      teacherShareContractSessionId: 'sc',
      recvIngressContractSessionId: 'r',
      nativeOwner: { active: true },
      peerArtifacts: ['p1', 'p2'],
      streamArtifacts: [],
      projectionResidue: ['x'],
      thumbnailContracts: ['t'],
    };
    const everything = {
      baselineAuthorityCleared: true,
      primaryLaneCleared: true,
      shareLaneCleared: true,
      recvIngressCleared: true,
      nativeOwnerCleared: true,
      peerArtifactsCleared: true,
      streamArtifactsCleared: true,
      projectionResidueCleared: true,
      thumbnailContractsCleared: true,
    };
    expect(checkTerminationResidue(snapshot, everything, classification)).toEqual({
      ok: false,
      residuals: [
        'baselineAuthorityKey',
        'baselineContractSessionId',
        'activeLane',
        'teacherShareSessionId',
        'teacherShareContractSessionId',
        'recvIngressContractSessionId',
        'nativeOwner',
        'peerArtifacts:p1,p2',
        'projectionResidue:x',
        'thumbnailContracts:t',
      ],
      classification,
    });
    expect(checkTerminationResidue(snapshot, { streamArtifactsCleared: true }, classification).ok).toBe(true);
  });
});

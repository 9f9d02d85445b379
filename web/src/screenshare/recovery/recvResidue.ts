// What the teacher keeps per student about a receive path that must not outlive it: the receive evidence, when it
// connected and how, the fences of its start-up, projection and readiness, the statistics probe and the log
// de-duplication keys. A recoverable clean-up leaves what a restart of the same path reuses; a terminal one and a
// route teardown take more.
export interface RecvResidueTables {
  evidence: { clearClient(clientId: string): void };
  connectedTime: Map<string, number>;
  evidenceSource: Map<string, string>;
  projectionFence: Map<string, unknown>;
  completionSignature: Map<string, unknown>;
  startupLatchFence: Map<string, unknown>;
  inboundStatsProbe: Map<string, unknown>;
  evidenceFence: Map<string, unknown>;
  mediaReadyFence: Map<string, unknown>;
  uiReadyFence: Map<string, unknown>;
  // Log keys are "<client id>:<what>".
  logKeys: Set<string>;
}

export function createRecvResidueTables(evidence: RecvResidueTables['evidence']): RecvResidueTables {
  return {
    evidence,
    connectedTime: new Map(),
    evidenceSource: new Map(),
    projectionFence: new Map(),
    completionSignature: new Map(),
    startupLatchFence: new Map(),
    inboundStatsProbe: new Map(),
    evidenceFence: new Map(),
    mediaReadyFence: new Map(),
    uiReadyFence: new Map(),
    logKeys: new Set(),
  };
}

export class RecvResidueCleaner {
  constructor(private readonly t: RecvResidueTables) {}

  clearRecoverableProjectionResidue(clientId: string): void {
    this.t.projectionFence.delete(clientId);
  }

  clearRecoverableRecvEvidence(clientId: string): void {
    this.t.evidence.clearClient(clientId);
    this.t.connectedTime.delete(clientId);
    this.t.evidenceSource.delete(clientId);
  }

  clearRecoverable(clientId: string): void {
    this.clearRecoverableRecvEvidence(clientId);
    this.clearRecoverableProjectionResidue(clientId);
  }

  clearTerminalRecvResidue(clientId: string): void {
    this.clearRecoverable(clientId);
    this.t.completionSignature.delete(clientId);
    this.t.startupLatchFence.delete(clientId);
  }

  clearRecvRouteTeardownResidue(clientId: string, preserveFences = false): void {
    this.clearRecoverableRecvEvidence(clientId);
    this.t.inboundStatsProbe.delete(clientId);
    this.t.evidenceFence.delete(clientId);
    if (preserveFences) return;
    for (const table of [
      this.t.startupLatchFence,
      this.t.completionSignature,
      this.t.projectionFence,
      this.t.mediaReadyFence,
      this.t.uiReadyFence,
    ]) {
      table.delete(clientId);
    }
    for (const key of [...this.t.logKeys]) if (key.startsWith(`${clientId}:`)) this.t.logKeys.delete(key);
  }
}

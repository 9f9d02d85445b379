// The teacher's native broadcast, as the native-path WebRTC service creates it once and drives it.
//
// - commands.ts / normalize.ts: the typed command and event wrappers and the reply checks.
// - nativeBroadcastController.ts: the two session handles (teacher broadcast, student realtime uplink).
// - setupState.ts / context.ts: per-student state, targets, fences; host.ts: what the owning service provides.
// - peerSetup.ts, authorityResync.ts, iceQueue.ts, removal.ts, runtimeController.ts: the helper controllers.
import { NativeAuthorityResync, NativeBroadcastPeerExecutionSnapshotReader } from './authorityResync';
import { TeacherSendContext, type TeacherSendDeps } from './context';
import { noBaselineContract, recordsScopeCleanup } from './host';
import { NativeBroadcastIceQueue } from './iceQueue';
import { PeerSetupExecution, PeerSetupOrchestrator } from './peerSetup';
import { NativeBroadcastPeerRemoval } from './removal';
import { OrvelTeacherSendRuntimeController, TeacherShareOrvelRuntimeFacade } from './runtimeController';

export * from './commands';
export * from './normalize';
export * from './nativeBroadcastController';
export * from './setupState';
export * from './host';
export { type TeacherSendDeps, TeacherSendContext } from './context';
export * from './authorityResync';
export * from './iceQueue';
export * from './peerSetup';
export * from './removal';
export * from './runtimeController';

export interface TeacherSendRuntime {
  ctx: TeacherSendContext;
  reader: NativeBroadcastPeerExecutionSnapshotReader;
  resync: NativeAuthorityResync;
  iceQueue: NativeBroadcastIceQueue;
  execution: PeerSetupExecution;
  orchestrator: PeerSetupOrchestrator;
  removal: NativeBroadcastPeerRemoval;
  runtime: OrvelTeacherSendRuntimeController;
}

export function createTeacherSendRuntime(deps: TeacherSendDeps): TeacherSendRuntime {
  // The default scope reads the context's negotiation authority, which the context itself may create.
  const scope = deps.scope ?? recordsScopeCleanup(deps.records, () => ctx.negotiationAuthority);
  const ctx: TeacherSendContext = new TeacherSendContext({
    ...deps,
    baseline: deps.baseline ?? noBaselineContract,
    scope,
  });
  const reader = new NativeBroadcastPeerExecutionSnapshotReader(ctx);
  const resync = new NativeAuthorityResync(ctx, reader);
  const iceQueue = new NativeBroadcastIceQueue(ctx, reader, resync);
  const execution = new PeerSetupExecution(ctx, iceQueue, resync);
  const orchestrator = new PeerSetupOrchestrator(ctx, execution);
  const removal = new NativeBroadcastPeerRemoval(ctx, iceQueue, resync);
  const facade = new TeacherShareOrvelRuntimeFacade(ctx, orchestrator);
  const runtime = new OrvelTeacherSendRuntimeController(ctx, facade, orchestrator, removal, iceQueue, reader);
  return { ctx, reader, resync, iceQueue, execution, orchestrator, removal, runtime };
}

// The page's screen-share manager and teacher-share reception as the in-class screen reads them.
import { getGlobalScreenShareManager } from '../../screenshare/manager/instance';
import {
  queryTeacherSharePublicProjectionIdentity,
  queryTeacherShareRenderSourceSnapshot,
  subscribeTeacherSharePublicProjectionIdentity,
  subscribeTeacherShareRenderSource,
} from '../../screenshare/authority/renderSource';
import { OrvelWebRTCService } from '../../screenshare/orvel-webrtc/orvelWebRTCService';
import { asReentryIntent } from '../../screenshare/receive-context/envelope';
import { getPageTeacherShareReception } from '../../ui/receivers/receiverServices';
import type { ShareManagerView, TeacherShareReception } from './teacherShareSurface';

export function pageShareManager(): ShareManagerView {
  const manager = getGlobalScreenShareManager();
  const ids = () =>
    manager
      .getActiveStreams()
      .map((record) => record.clientId)
      .filter((id): id is string => !!id);
  return {
    getActiveStreamClientIds: ids,
    activeStream: (clientId) => manager.getActiveStreams().find((record) => record.clientId === clientId) ?? null,
    subscribe: (listener) => {
      let last = ids().join('|');
      return manager.subscribe(() => {
        const next = ids().join('|');
        if (next === last) return;
        last = next;
        listener();
      });
    },
    clearActiveStreams: (reason) => manager.clearActiveStreams(reason),
    onShareChange: (listener) => {
      let sharing = manager.getState().isSharing;
      return manager.subscribe((state) => {
        if (state.isSharing === sharing) return;
        sharing = state.isSharing;
        listener(sharing ? 'started' : 'stopped', null);
      });
    },
  };
}

export function pageTeacherShareReception(): TeacherShareReception {
  const stores = () => OrvelWebRTCService.getInstance().records.stores;
  return {
    // A projection that carries a teacher-share session is a teacher's share; the stores know no deferred one.
    queryTeacherSharePublicProjectionIdentitySnapshot: (id) => {
      const identity = queryTeacherSharePublicProjectionIdentity(stores(), id);
      return identity ? { isTeacherShare: !!identity.teacherShareSessionId, deferred: false } : null;
    },
    subscribeTeacherSharePublicProjectionIdentity: (id, listener) =>
      subscribeTeacherSharePublicProjectionIdentity(stores(), id, () => listener()),
    queryTeacherShareRenderSourceSnapshotForReceiver: (id) => queryTeacherShareRenderSourceSnapshot(stores(), id),
    subscribeTeacherShareRenderSourceSnapshotForReceiver: (id, listener) =>
      subscribeTeacherShareRenderSource(stores(), id, () => listener()),
    requestTeacherShareReceiverRecovery: (request) =>
      getPageTeacherShareReception().requestTeacherShareReceiverRecovery(request),
  };
}

// The grid's request of a student's receive context (its restart) goes through the WebRTC service's dispatch.
export function pageDispatchReceiveContext(studentId: string, reason: string, options: Record<string, unknown>): void {
  OrvelWebRTCService.existingInstance()?.teacherDispatch.dispatchTeacherReceiveContextForStudent(studentId, reason, {
    forceRedelivery: options.forceRedelivery === true,
    restartRequired: options.restartRequired === true,
    reentryIntent: asReentryIntent(options.reentryIntent),
  });
}

// The telemetry upload that the monitoring facade hands its uploadable events to: the ingest client, the log
// attachments and the pending fatal reports behind one uploader.
import type { Timers } from '../../http/timers';
import type { MonitoringUploader, UploadSettings } from '../uploader';
import { createAttachments, type AttachmentDeps } from './attachments';
import { createIngestClient, type IngestDeps } from './ingest';
import type { PendingFatals } from './pendingFatals';

export interface MonitoringUploadDeps {
  timers: Timers;
  ingest: Omit<IngestDeps, 'timers'>;
  attachments: Omit<AttachmentDeps, 'timers' | 'ingestUrl' | 'platform'>;
  fatals: PendingFatals;
}

export function createMonitoringUpload(deps: MonitoringUploadDeps) {
  let settings: UploadSettings = { url: null, release: null, environment: null, platform: 'web' };
  const ingest = createIngestClient({ ...deps.ingest, timers: deps.timers });
  const attachments = createAttachments({
    ...deps.attachments,
    timers: deps.timers,
    ingestUrl: () => settings.url,
    platform: () => settings.platform,
  });
  const uploader: MonitoringUploader = {
    setEnabled: (enabled) => ingest.setEnabled(enabled),
    configure(next) {
      settings = { ...next };
      ingest.configure(next);
    },
    logEvent: (event, onAccepted) => ingest.logEvent(event, onAccepted),
    prepareLocalLogAttachment: (event) => attachments.prepareLocalLogAttachment(event),
    cancelAttachments: () => attachments.cancel(),
    clearPendingFatals: () => deps.fatals.clearPendingFatals(),
  };
  return { uploader, ingest, attachments };
}

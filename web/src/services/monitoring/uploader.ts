// What the router hands to the telemetry upload: the ingest queue and the log attachments. The upload itself lives
// with the ingest client; until one is installed, uploadable events go nowhere.
import type { Severity } from './catalogue';

interface EventContext {
  module?: string;
  release?: string;
  sessionId?: string;
  roomId?: string;
  clientId?: string;
  peerId?: string;
  handled?: boolean;
  tags: Record<string, string | number | boolean>;
  extra?: Record<string, unknown>;
}

export interface EventSinks {
  console?: 'none';
  backend?: 'log' | 'none';
  orvelLocal?: boolean;
}

export interface RoutedEvent {
  severity: Severity;
  eventCode: string;
  message: string;
  error?: Error;
  platform: string;
  origin: string;
  sinks?: EventSinks;
  context: EventContext;
}

// An event on its way to the ingest: the routed event with the telemetry device id while consent holds.
export interface UploadEvent extends RoutedEvent {
  deviceId?: string;
}

export interface PreparedAttachment {
  attachmentId: string;
  deliver(): void;
}

export interface UploadSettings {
  url: string | null;
  release: string | null;
  environment: string | null;
  platform: string;
}

export interface MonitoringUploader {
  setEnabled(enabled: boolean): void;
  configure(settings: UploadSettings): void;
  logEvent(event: UploadEvent, onAccepted?: () => void): void;
  // Called for every event that is uploaded; null when the event gets no attachment.
  prepareLocalLogAttachment(event: RoutedEvent): PreparedAttachment | null;
  cancelAttachments(): void;
  clearPendingFatals(): void;
}

export const noUploader: MonitoringUploader = {
  setEnabled: () => undefined,
  configure: () => undefined,
  logEvent: () => undefined,
  prepareLocalLogAttachment: () => null,
  cancelAttachments: () => undefined,
  clearPendingFatals: () => undefined,
};

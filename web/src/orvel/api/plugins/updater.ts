// Updates of the application: `check` asks the shell whether the update endpoint offers a newer version; the
// offered update downloads, is verified against the shell's update key and replaces the installed program.

import { Channel, Resource, invoke } from '../core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  body: string;
  date: string | null;
}

export class Update extends Resource {
  readonly version: string;
  readonly currentVersion: string;
  readonly body: string;
  readonly date: string | undefined;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.version = metadata.version;
    this.currentVersion = metadata.currentVersion;
    this.body = metadata.body;
    this.date = metadata.date ?? undefined;
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>();
    if (onEvent) channel.onmessage = onEvent;
    return invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
  }
}

export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}

// The native file sender as the transmitter drives it: per-student transport negotiation, one native session per
// student, one start for all of them, progress by file id and per-student retransmission.
//
// This desktop build has no native sender yet: `unavailableNativeFileTransferRtc` says so, and every student goes
// on the web interface's own data channel. A build with the native sender replaces it in the page's transmitter.
export interface NativeFileTransferRtc {
  isAvailable(): boolean;
  /** True when the student can take native frames; a failed probe counts false. */
  probe(fileId: string, studentId: string): Promise<boolean>;
  /** True when the student accepted the transport. */
  select(fileId: string, studentId: string, mode: 'webrtc_dc' | 'native_webrtc_dc'): Promise<boolean>;
  /** One native sender session for the student; resolves with its id. */
  createSession(options: {
    fileId: string;
    studentId: string;
    filePath: string;
    sessionKey: string;
    totalChunks: number;
    chunkSize: number;
  }): Promise<string>;
  /** Starts the sessions and resolves once they have sent every chunk. */
  start(sessionIds: string[]): Promise<void>;
  /** Percent of the file's chunks sent; returns the remover. */
  onProgress(fileId: string, listener: (percent: number) => void): () => void;
  retransmit(sessionId: string, chunkIndexes: number[]): Promise<void>;
  removeSession(sessionId: string): Promise<void>;
}

const unavailable = () => Promise.reject(new Error('Native file-transfer sender not available'));

export const unavailableNativeFileTransferRtc: NativeFileTransferRtc = {
  isAvailable: () => false,
  probe: () => Promise.resolve(false),
  select: () => Promise.resolve(false),
  createSession: unavailable,
  start: unavailable,
  onProgress: () => () => undefined,
  retransmit: unavailable,
  removeSession: () => Promise.resolve(),
};

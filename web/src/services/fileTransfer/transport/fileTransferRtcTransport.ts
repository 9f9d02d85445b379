// `IndependentFileTransferRtcTransport`: file bytes as JSON messages on one ordered data channel to each partner
// ("file-transfer-data", in the "file-transfer" namespace of the data-channel service). Every message is
// {type, payload} and its payload carries the magic "hvft-dc-v1"; anything else on the channel is ignored. Chunks
// are encrypted with the transfer's session key; on receipt they are decrypted and handed on strictly in arrival
// order per sender and file, and a file's completion is handed on only once its chunks are through.
//
// One instance for the page. Single page thread.
import { currentServiceEndpoints } from '../../endpoints';
import { IndependentDataChannelService, type ChannelDescriptor } from './dataChannelService';
import { FileEncryption } from './fileEncryption';
import { cacheSessionKey, clearSessionKey, getSessionKey } from './sessionKeys';

const TAG = '[IndependentFileTransferRtcTransport]';
export const FILE_TRANSFER_MAGIC = 'hvft-dc-v1';
export const FILE_TRANSFER_CHANNEL: ChannelDescriptor = {
  id: 'file-transfer',
  label: 'file-transfer-data',
  ordered: true,
};
const NAMESPACE = 'file-transfer';
const SEND_OPTIONS = { maxBufferedAmount: 1_048_576, waitForOpenTimeoutMs: 20_000 };
const PEER_CHANNEL_WAIT_MS = 20_000;
// Decrypts of one file's chunks in flight at once.
const DECRYPT_AHEAD = 8;

export interface FileMetadata {
  fileId: string;
  fileName: string;
  fileSize: number;
  totalChunks: number;
  chunkSize: number;
  checksum: string;
  sessionKey: string;
}

export interface ReceivedChunk {
  fileId: string;
  chunkIndex: number;
  totalChunks: number;
  data: Uint8Array;
}

export interface ReceiveHandlers {
  onMetadata?: (sender: string, metadata: FileMetadata) => void | Promise<void>;
  onChunk?: (sender: string, chunk: ReceivedChunk) => void | Promise<void>;
  onComplete?: (sender: string, done: { fileId: string }) => void | Promise<void>;
  onCancel?: (sender: string, cancel: { fileId: string; reason: string }) => void | Promise<void>;
}

export interface TransportOptions {
  serverUrl?: string;
  roomId: string | number;
  clientId: string;
  isTeacher: boolean;
  receiveHandlers?: ReceiveHandlers;
}

export interface ChunkToPrepare {
  fileId: string;
  chunkIndex: number;
  totalChunks: number;
  chunkData: Uint8Array;
  sessionKey: string;
}

// A chunk the shell reads from the file and encrypts itself.
export interface FileChunkToPrepare {
  fileId: string;
  chunkIndex: number;
  totalChunks: number;
  filePath: string;
  offset: number;
  length: number;
  sessionKey: string;
}

export interface PreparedChunk {
  fileId: string;
  chunkIndex: number;
  totalChunks: number;
  iv: string;
  encrypted: string;
}

interface Decryptor {
  decrypt(encrypted: string, iv: string, sessionKey: string): Promise<Uint8Array>;
  encrypt(data: Uint8Array, sessionKey: string): Promise<{ encrypted: string; iv: string }>;
  readAndEncrypt(
    path: string,
    offset: number,
    length: number,
    sessionKey: string,
  ): Promise<{ encrypted: string; iv: string }>;
}

interface ChunkChain {
  tail: Promise<void>;
  failure: unknown;
  // The decrypts in flight, oldest first, each settled either way.
  decrypting: Promise<unknown>[];
}

type Payload = Record<string, unknown>;

const isObject = (value: unknown): value is Payload => typeof value === 'object' && value !== null;
const text = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''));

// The server URL when the build names none: the classroom service's own https address.
function defaultServerUrl(): string {
  const configured = (import.meta.env.VORDA_APP_SERVER_URL ?? '').trim();
  return configured || currentServiceEndpoints().serviceUrl;
}

export class IndependentFileTransferRtcTransport {
  private key: string | null = null;
  private handlers: ReceiveHandlers = {};
  private readonly chains = new Map<string, ChunkChain>();
  // The message text of each prepared chunk, written once however many students it goes to.
  private readonly chunkTexts = new WeakMap<PreparedChunk, string>();

  constructor(
    private readonly service: IndependentDataChannelService = new IndependentDataChannelService(),
    private readonly encryption: Decryptor = FileEncryption,
    private readonly log: Pick<Console, 'warn'> = console,
  ) {}

  // The same room, client and role again only swaps the receive handlers; anything else starts over.
  initialize(options: TransportOptions): void {
    const serverUrl = options.serverUrl ?? defaultServerUrl();
    const key = [serverUrl, String(options.roomId), options.clientId, options.isTeacher ? 'teacher' : 'student'].join(
      ':',
    );
    this.handlers = options.receiveHandlers ?? {};
    if (key === this.key) return;
    this.chains.clear();
    this.service.initialize({
      serverUrl,
      namespace: NAMESPACE,
      roomId: options.roomId,
      clientId: options.clientId,
      isTeacher: options.isTeacher,
      channels: [FILE_TRANSFER_CHANNEL],
      onMessage: (partner, channelId, message) => this.receive(partner, channelId, message),
    });
    this.key = key;
  }

  ensureInitialized(options: Omit<TransportOptions, 'receiveHandlers'>): void {
    const serverUrl = options.serverUrl ?? defaultServerUrl();
    const key = [serverUrl, String(options.roomId), options.clientId, options.isTeacher ? 'teacher' : 'student'].join(
      ':',
    );
    if (key !== this.key) this.initialize({ ...options, serverUrl, receiveHandlers: {} });
  }

  close(): void {
    this.service.close();
    this.key = null;
    this.handlers = {};
    this.chains.clear();
  }

  // The underlying service, for diagnostics.
  dataChannels(): IndependentDataChannelService {
    return this.service;
  }

  // ---- connections

  connectToPeer(partner: string): Promise<void> {
    return this.service.connectToPeer(partner);
  }

  // True once the partner's channel is open; after 20 s without it the partner's connections are dropped.
  async waitForPeerChannel(partner: string): Promise<boolean> {
    const open = await this.service.waitForChannelOpen(partner, FILE_TRANSFER_CHANNEL.id, PEER_CHANNEL_WAIT_MS);
    if (!open) this.service.disconnectPeer(partner);
    return open;
  }

  // ---- sending

  private message(type: string, payload: Payload) {
    return { type, payload: { magic: FILE_TRANSFER_MAGIC, ...payload } };
  }

  private send(partner: string, type: string, payload: Payload): Promise<boolean> {
    return this.service.send(partner, FILE_TRANSFER_CHANNEL.id, this.message(type, payload), SEND_OPTIONS);
  }

  sendMetadata(partner: string, metadata: FileMetadata): Promise<boolean> {
    const { fileId, fileName, fileSize, totalChunks, chunkSize, checksum, sessionKey } = metadata;
    return this.send(partner, 'file-transfer-meta', {
      fileId,
      fileName,
      fileSize,
      totalChunks,
      chunkSize,
      checksum,
      sessionKey,
    });
  }

  async prepareChunk(chunk: ChunkToPrepare): Promise<PreparedChunk> {
    const { encrypted, iv } = await this.encryption.encrypt(chunk.chunkData, chunk.sessionKey);
    return { fileId: chunk.fileId, chunkIndex: chunk.chunkIndex, totalChunks: chunk.totalChunks, iv, encrypted };
  }

  async prepareFileChunk(chunk: FileChunkToPrepare): Promise<PreparedChunk> {
    const { encrypted, iv } = await this.encryption.readAndEncrypt(
      chunk.filePath,
      chunk.offset,
      chunk.length,
      chunk.sessionKey,
    );
    return { fileId: chunk.fileId, chunkIndex: chunk.chunkIndex, totalChunks: chunk.totalChunks, iv, encrypted };
  }

  sendPreparedChunk(partner: string, chunk: PreparedChunk): Promise<boolean> {
    let text = this.chunkTexts.get(chunk);
    if (text === undefined) {
      const { fileId, chunkIndex, totalChunks, iv, encrypted } = chunk;
      text = JSON.stringify(this.message('file-transfer-chunk', { fileId, chunkIndex, totalChunks, iv, encrypted }));
      this.chunkTexts.set(chunk, text);
    }
    return this.service.sendText(partner, FILE_TRANSFER_CHANNEL.id, text, SEND_OPTIONS);
  }

  // True only when every partner took the chunk.
  async sendChunkToPeers(partners: string[], chunk: PreparedChunk): Promise<boolean> {
    const results = await Promise.all(partners.map((partner) => this.sendPreparedChunk(partner, chunk)));
    return results.every(Boolean);
  }

  async sendChunk(partner: string, chunk: ChunkToPrepare): Promise<boolean> {
    return this.sendPreparedChunk(partner, await this.prepareChunk(chunk));
  }

  sendComplete(partner: string, fileId: string): Promise<boolean> {
    return this.send(partner, 'file-transfer-complete', { fileId });
  }

  sendCancel(partner: string, fileId: string, reason: string): Promise<boolean> {
    return this.send(partner, 'file-transfer-cancel', { fileId, reason });
  }

  // ---- session keys

  cacheSessionKey(fileId: string, sessionKey: string): void {
    cacheSessionKey(fileId, sessionKey);
  }

  getSessionKey(fileId: string): string {
    return getSessionKey(fileId);
  }

  clearSessionKey(fileId: string): void {
    clearSessionKey(fileId);
  }

  // ---- receiving

  private receive(sender: string, channelId: string, message: unknown): void {
    if (channelId !== FILE_TRANSFER_CHANNEL.id) return;
    if (!isObject(message) || typeof message.type !== 'string') return;
    const payload = message.payload;
    if (!isObject(payload) || payload.magic !== FILE_TRANSFER_MAGIC) return;
    const fileId = text(payload.fileId);
    switch (message.type) {
      case 'file-transfer-meta':
        void this.deliver('onMetadata', () =>
          this.handlers.onMetadata?.(sender, {
            fileId,
            fileName: text(payload.fileName),
            fileSize: Number(payload.fileSize),
            totalChunks: Number(payload.totalChunks),
            chunkSize: Number(payload.chunkSize),
            checksum: text(payload.checksum),
            sessionKey: text(payload.sessionKey),
          }),
        );
        return;
      case 'file-transfer-chunk':
        this.enqueueChunk(sender, fileId, payload);
        return;
      case 'file-transfer-complete':
        void this.completeAfterChunks(sender, fileId);
        return;
      case 'file-transfer-cancel':
        void this.deliver('onCancel', () => this.handlers.onCancel?.(sender, { fileId, reason: text(payload.reason) }));
        return;
    }
  }

  private async deliver(what: string, call: () => void | Promise<void>): Promise<void> {
    try {
      await call();
    } catch (error) {
      this.log.warn(`${TAG} ${what} handler failed:`, error);
    }
  }

  private chainKey(sender: string, fileId: string): string {
    return JSON.stringify([sender, fileId]);
  }

  // Chunks of one file from one sender are handed on one after another, in arrival order; their decrypts run ahead
  // (up to DECRYPT_AHEAD at once) so that the shell's round trips overlap. The chain goes on past a failure and
  // keeps the first one for the completion to report.
  private enqueueChunk(sender: string, fileId: string, payload: Payload): void {
    const key = this.chainKey(sender, fileId);
    let chain = this.chains.get(key);
    if (!chain) {
      chain = { tail: Promise.resolve(), failure: null, decrypting: [] };
      this.chains.set(key, chain);
    }
    const owner = chain;
    const turn = owner.decrypting.length >= DECRYPT_AHEAD ? owner.decrypting.shift()! : Promise.resolve();
    const data = turn.then(() =>
      this.encryption.decrypt(text(payload.encrypted), text(payload.iv), getSessionKey(fileId)),
    );
    owner.decrypting.push(data.catch(() => undefined));
    owner.tail = owner.tail.then(async () => {
      try {
        await this.handlers.onChunk?.(sender, {
          fileId,
          chunkIndex: Number(payload.chunkIndex),
          totalChunks: Number(payload.totalChunks),
          data: await data,
        });
      } catch (error) {
        owner.failure ??= error;
      }
    });
  }

  private async completeAfterChunks(sender: string, fileId: string): Promise<void> {
    const key = this.chainKey(sender, fileId);
    const chain = this.chains.get(key);
    if (chain) {
      // Chunks that arrive while waiting join the chain: wait again until it stops growing.
      let tail: Promise<void>;
      do {
        tail = chain.tail;
        await tail;
      } while (chain.tail !== tail);
      if (this.chains.get(key) === chain) this.chains.delete(key);
      if (chain.failure) {
        this.log.warn(`${TAG} Chunk processing failed; receiver will request missing chunks`, {
          fileId,
          sender,
          error: chain.failure instanceof Error ? chain.failure.message : String(chain.failure),
        });
      }
    }
    await this.deliver('onComplete', () => this.handlers.onComplete?.(sender, { fileId }));
  }
}

export const independentFileTransferRtcTransport = new IndependentFileTransferRtcTransport();

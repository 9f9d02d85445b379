// A student's side of a file send, scripted in a page of the web build (passed to it as source): it answers the
// teacher's FILE_PREPARE with FILE_READY, takes the file over the page's own file transport, decrypts each chunk with
// web cryptography in place of the shell's decryption command, keeps a running CRC-32C of the chunks in order instead
// of writing them, and answers FILE_COMPLETE (or FILE_ERROR on a checksum mismatch). It answers the sender's
// transport probe as a desktop client does. What it saw is kept per file in
// window.__benchReceived: { preparedAt, doneAt, bytes, next, totalChunks, checksum, computed, ok }.
export async function becomeReceiver({ clientId }) {
  const hooks = window.__tovantaE2E;
  const registry = hooks.orvelWebRTC.serviceManager();
  const socket = registry.getService('fileTransfer');
  const roomId = registry.getService('room').getRoomState().roomId;
  const { crc32c } = hooks.fileTransport;

  const fromHex = (hex) => Uint8Array.from(hex.match(/../g), (pair) => parseInt(pair, 16));
  const keys = new Map();
  const core = window.__ORVEL__.core;
  const shellInvoke = core.invoke;
  core.invoke = async (command, args, options) => {
    if (command !== 'ft_decrypt_chunk_raw') return shellInvoke(command, args, options);
    const keyHex = options.headers['x-hv-key-hex'];
    if (!keys.has(keyHex)) keys.set(keyHex, crypto.subtle.importKey('raw', fromHex(keyHex), 'AES-CBC', false, ['decrypt']));
    return crypto.subtle.decrypt({ name: 'AES-CBC', iv: fromHex(options.headers['x-hv-iv-hex']) }, await keys.get(keyHex), args);
  };

  const files = new Map();
  window.__benchReceived = files;
  const entry = (fileId) => {
    if (!files.has(fileId)) {
      files.set(fileId, { preparedAt: null, doneAt: null, bytes: 0, next: 0, crc: crc32c.start, totalChunks: null, checksum: null, computed: null, ok: null });
    }
    return files.get(fileId);
  };
  const request = (kind, body) =>
    socket.sendRequest(kind, { roomId, ...body, timestamp: Date.now() }).catch((error) => console.warn(`${kind} failed`, error));

  hooks.fileTransport.transport().initialize({
    roomId,
    clientId,
    isTeacher: false,
    receiveHandlers: {
      onMetadata: (_sender, meta) => {
        const file = entry(meta.fileId);
        file.totalChunks = meta.totalChunks;
        file.checksum = meta.checksum;
      },
      onChunk: (_sender, chunk) => {
        const file = entry(chunk.fileId);
        file.bytes += chunk.data.length;
        if (chunk.chunkIndex !== file.next) return;
        file.crc = crc32c.update(file.crc, chunk.data);
        file.next += 1;
      },
      onComplete: async (_sender, { fileId }) => {
        const file = entry(fileId);
        file.computed = crc32c.finalize(file.crc);
        file.ok = file.next === file.totalChunks && file.computed === file.checksum;
        file.doneAt = Date.now();
        if (file.ok) await request('FILE_COMPLETE', { fileId, studentId: clientId, success: true, finalChecksum: file.computed });
        else await request('FILE_ERROR', { fileId, studentId: clientId, error: 'Checksum mismatch', errorCode: 'CHECKSUM_MISMATCH' });
      },
    },
  });
  // A desktop client's answer to the sender's transport probe: no native frames, the data channel only.
  const signalling = hooks.orvelWebRTC.connectionManager().getTransport();
  signalling.onMessageType(70, ({ data: record }) => {
    if (record?.type !== 'file-transfer-capability-request' || record.toId !== clientId) return;
    signalling.sendMessage(70, {
      type: 'file-transfer-capability-response', sessionId: record.sessionId, fromId: clientId, toId: record.fromId,
      engine: 'native-webrtc-binary', dcProtocolVersion: 1, supportedDcEngines: [], laneSessionId: record.laneSessionId,
    });
  });
  socket.onFilePrepare((data) => {
    const targets = Array.isArray(data.targetClientIds) ? data.targetClientIds : [];
    if (targets.length > 0 && !targets.includes(clientId)) return;
    const store = (globalThis.__FILE_TRANSFER_SESSION_KEYS__ ??= new Map());
    store.set(data.fileId, data.sessionKey);
    entry(data.fileId).preparedAt = Date.now();
    void request('FILE_READY', { fileId: data.fileId, studentId: clientId, bindTime: 0 });
  });
  return roomId;
}

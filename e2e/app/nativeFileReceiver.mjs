// A receiver of another platform, scripted in a page of the web build (passed to it as source): it answers the
// sender's transport probe with the native engine, accepts the transport the sender selects, answers the native
// sender's offer and keeps every binary frame of its data channel in window.__nativeReceiver.frames. On the file
// socket it answers FILE_PREPARE with FILE_READY (keeping the session key) and notes FILE_TRANSMISSION_COMPLETE;
// FILE_NACK and FILE_COMPLETE go out when the test asks through window.__nativeReceiver.request; until then an empty
// FILE_NACK every 10 s is its heartbeat.
export async function scriptedNativeReceiver({ clientId }) {
  const hooks = window.__tovantaE2E;
  const registry = hooks.orvelWebRTC.serviceManager();
  const files = registry.getService('fileTransfer');
  const roomId = registry.getService('room').getRoomState().roomId;
  const signalling = hooks.orvelWebRTC.connectionManager().getTransport();
  const state = {
    frames: [], probes: 0, selects: [], offers: 0, fileId: null, sessionKey: null, transmissionComplete: false,
    request: (kind, body) => {
      if (kind === 'FILE_COMPLETE') clearInterval(heartbeat);
      return files.sendRequest(kind, { roomId, studentId: clientId, ...body, timestamp: Date.now() });
    },
  };
  // Like every receiver, it tells the sender every 10 s that it is still there until it has answered the file, so a
  // slow test step is not taken for a vanished student.
  let heartbeat = null;
  window.__nativeReceiver = state;
  const send = (record) => signalling.sendMessage(70, { ...record, fromId: clientId, dcProtocolVersion: 1, roomId });
  let pc = null;
  const early = [];
  const addCandidate = (c) => pc.addIceCandidate({ ...c, sdpMid: c.sdpMid || null }).catch(() => undefined);

  signalling.onMessageType(70, async ({ data: record }) => {
    if (!record || record.toId !== clientId || !String(record.sessionId).startsWith('file-transfer-native:')) return;
    const reply = { sessionId: record.sessionId, toId: record.fromId, laneSessionId: record.laneSessionId };
    if (record.type === 'file-transfer-capability-request') {
      state.probes += 1;
      send({ ...reply, type: 'file-transfer-capability-response', engine: 'native-webrtc-binary',
        supportedDcEngines: ['native-webrtc-binary'] });
    } else if (record.type === 'file-transfer-transport-select') {
      state.selects.push(record.engine);
      send({ ...reply, type: 'file-transfer-transport-selected', engine: record.engine });
    } else if (record.type === 'offer') {
      state.offers += 1;
      pc = new RTCPeerConnection();
      pc.addEventListener('datachannel', (e) => {
        e.channel.binaryType = 'arraybuffer';
        e.channel.addEventListener('message', (m) => state.frames.push(new Uint8Array(m.data)));
      });
      pc.addEventListener('icecandidate', (e) => e.candidate && send({ ...reply, type: 'ice-candidate', candidate: e.candidate.toJSON() }));
      await pc.setRemoteDescription({ type: 'offer', sdp: record.sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      send({ ...reply, type: 'answer', sdp: pc.localDescription.sdp });
      for (const c of early.splice(0)) await addCandidate(c);
    } else if (record.type === 'ice-candidate') {
      const c = record.candidate;
      if (!c?.candidate) return;
      if (pc?.remoteDescription) await addCandidate(c);
      else early.push(c);
    }
  });

  files.onFilePrepare((data) => {
    if (Array.isArray(data.targetClientIds) && data.targetClientIds.length > 0 && !data.targetClientIds.includes(clientId)) return;
    state.fileId = data.fileId;
    state.sessionKey = data.sessionKey;
    void state.request('FILE_READY', { fileId: data.fileId, bindTime: 0 }).catch(() => undefined);
    clearInterval(heartbeat);
    // Posted, as receivers do: an unanswered request would take the reply meant for the test's own NACK.
    heartbeat = setInterval(() => files.post('FILE_NACK', {
      roomId, studentId: clientId, fileId: data.fileId, missingChunks: [], timestamp: Date.now(),
    }), 10_000);
  });
  files.onTransmissionComplete((data) => {
    if (data.fileId === state.fileId) state.transmissionComplete = true;
  });
  return roomId;
}

// The shell's transport, injected into every page of a window before the page's own scripts and directly before
// the page API script (built from web/src/orvel/api/), which takes it and installs `window.__ORVEL__`. In pages of
// the application's origin it connects to the IPC bridge; elsewhere it does nothing, and neither does the API
// script. The shell fills in the placeholders before injection.
(function () {
  'use strict';
  const APP_ORIGIN = __ORVEL_APP_ORIGIN__;
  const WINDOW_LABEL = __ORVEL_WINDOW_LABEL__;
  if (window.location.origin !== APP_ORIGIN || window.__ORVEL__ !== undefined) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;

  /*__ORVEL_QWEBCHANNEL__*/

  const calls = new Map();
  const waiting = [];
  let bridge = null;
  let sink = null;
  // Ids start at a random point in each document, so that a reply to a document that has gone is not taken for
  // a call of the next one.
  let nextCallId = 1 + Math.floor(Math.random() * 0x3fffffff);

  function toBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // A "json+bytes" reply: {value, bytes}, each path of `bytes` naming a Base64 text in `value` that was a byte
  // array on the native side and becomes a Uint8Array here.
  function withByteArrays(envelope) {
    let value = envelope.value;
    for (const path of envelope.bytes) {
      if (path.length === 0) {
        value = fromBase64(value);
        continue;
      }
      let parent = value;
      for (let i = 0; i + 1 < path.length; i += 1) parent = parent[path[i]];
      const last = path[path.length - 1];
      parent[last] = fromBase64(parent[last]);
    }
    return value;
  }

  function isByteArray(value) {
    return value instanceof Uint8Array || value instanceof ArrayBuffer;
  }

  // Byte arrays directly in an argument object travel as Base64 beside its JSON text (the shell puts them back as
  // arrays of byte values); everything else as JSON.
  function splitByteFields(args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args)) return null;
    let fields = null;
    let rest = null;
    for (const [key, value] of Object.entries(args)) {
      if (!isByteArray(value)) continue;
      fields = fields || {};
      rest = rest || Object.assign({}, args);
      fields[key] = toBase64(bytesOf(value));
      delete rest[key];
    }
    return fields ? { rest, fields } : null;
  }

  // Sends one call over the bridge (once it is connected); the bridge answers every call exactly once.
  function call(method, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      calls.set(id, { resolve, reject });
      const send = (b) => b[method](id, ...args);
      if (bridge) send(bridge);
      else waiting.push(send);
    });
  }

  function onReply(id, ok, kind, data) {
    const pending = calls.get(id);
    if (!pending) return;
    calls.delete(id);
    if (!ok) {
      pending.reject(data);
    } else if (kind === 'bytes') {
      pending.resolve(fromBase64(data).buffer);
    } else {
      try {
        const parsed = JSON.parse(data);
        pending.resolve(kind === 'json+bytes' ? withByteArrays(parsed) : parsed);
      } catch (error) {
        pending.reject(String(error));
      }
    }
  }

  function bytesOf(body) {
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return null;
  }

  function headerPairs(headers) {
    const out = {};
    if (!headers) return out;
    const add = (name, value) => {
      out[String(name).toLowerCase()] = String(value);
    };
    if (typeof Headers !== 'undefined' && headers instanceof Headers) headers.forEach((value, name) => add(name, value));
    else if (Array.isArray(headers)) headers.forEach(([name, value]) => add(name, value));
    else Object.entries(headers).forEach(([name, value]) => add(name, value));
    return out;
  }

  const transport = Object.freeze({
    label: WINDOW_LABEL,
    // Resolves with the command's JSON result (an ArrayBuffer for raw bytes; a Uint8Array for each array of byte
    // values the command writes as such); rejects with its error text. A body of bytes (ArrayBuffer or typed
    // array) goes to the raw-body commands with `options.headers`; a Uint8Array or ArrayBuffer as an argument's
    // value reaches the command as an array of byte values.
    invoke(command, args, options) {
      try {
        const bytes = bytesOf(args);
        if (bytes) return call('invokeRaw', [String(command), toBase64(bytes), headerPairs(options && options.headers)]);
        const split = splitByteFields(args);
        if (split) return call('invokeWithBytes', [String(command), JSON.stringify(split.rest), split.fields]);
        return call('invoke', [String(command), JSON.stringify(args === undefined || args === null ? {} : args)]);
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
    // Messages for the page's numbered callbacks (event listeners, channels) go to `next`.
    connect(next) {
      sink = next;
    },
  });

  // For the page API script that follows; it removes the property again.
  Object.defineProperty(window, '__ORVEL_TRANSPORT__', { value: transport, configurable: true });

  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.bridge;
    bridge.replied.connect(onReply);
    bridge.frameworkEvent.connect((callback, name, payloadJson) => {
      if (sink) sink(callback, name, payloadJson);
    });
    waiting.splice(0).forEach((send) => send(bridge));
  });
})();

// The shell's script API, injected into every page of a window before the page's own scripts. In pages of the
// application's origin it installs `window.__ORVEL__` (core, event, window) over the IPC bridge; elsewhere it does
// nothing. The shell fills in the placeholders before injection.
(function () {
  'use strict';
  const APP_ORIGIN = __ORVEL_APP_ORIGIN__;
  const WINDOW_LABEL = __ORVEL_WINDOW_LABEL__;
  if (window.location.origin !== APP_ORIGIN || window.__ORVEL__ !== undefined) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;

  /*__ORVEL_QWEBCHANNEL__*/

  const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;
  const calls = new Map();
  const listeners = new Map();
  const waiting = [];
  let bridge = null;
  // Ids start at a random point in each document, so that a reply to a document that has gone is not taken for
  // a call of the next one.
  let nextCallId = 1 + Math.floor(Math.random() * 0x3fffffff);
  let nextListenerId = 1;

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
    return bytes.buffer;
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
      pending.resolve(fromBase64(data));
    } else {
      try {
        pending.resolve(JSON.parse(data));
      } catch (error) {
        pending.reject(String(error));
      }
    }
  }

  function onEvent(name, payloadJson) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      console.error('[orvel] event ' + name + ' carries no JSON payload', error);
      return;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event: name, id, payload });
      } catch (error) {
        console.error('[orvel] listener of ' + name + ' failed', error);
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

  function checkedName(name) {
    if (typeof name !== 'string' || !EVENT_NAME.test(name)) {
      throw new Error('Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    }
    return name;
  }

  function payloadText(payload) {
    return payload === undefined ? 'null' : JSON.stringify(payload);
  }

  const core = Object.freeze({
    // Resolves with the command's JSON result (an ArrayBuffer for raw bytes); rejects with its error text. A body
    // of bytes (ArrayBuffer or typed array) goes to the raw-body commands with `options.headers`.
    invoke(command, args = {}, options = {}) {
      try {
        const bytes = bytesOf(args);
        if (bytes) return call('invokeRaw', [String(command), toBase64(bytes), headerPairs(options && options.headers)]);
        return call('invoke', [String(command), JSON.stringify(args === undefined || args === null ? {} : args)]);
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
  });

  function unlisten(name, id) {
    const handlers = listeners.get(name);
    if (handlers) handlers.delete(id);
  }

  const event = Object.freeze({
    // Resolves with the function that removes the listener.
    listen(name, handler) {
      try {
        checkedName(name);
      } catch (error) {
        return Promise.reject(String(error));
      }
      const id = nextListenerId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => unlisten(name, id));
    },
    once(name, handler) {
      let off = () => {};
      const promise = event.listen(name, (e) => {
        off();
        handler(e);
      });
      return promise.then((unlistenFn) => {
        off = unlistenFn;
        return unlistenFn;
      });
    },
    // To every page and the shell's application-wide listeners.
    emit(name, payload) {
      try {
        return call('emitEvent', [checkedName(name), payloadText(payload), '']).then(() => undefined);
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
    // To the pages of the window `target` only.
    emitTo(target, name, payload) {
      try {
        return call('emitEvent', [checkedName(name), payloadText(payload), String(target)]).then(() => undefined);
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
  });

  // The window with `label`: every operation names its window, and the shell admits it as the framework's window
  // command of the same name. Positions and sizes are physical pixels.
  function windowHandle(label) {
    const act = (name, args) => call('windowAction', [name, JSON.stringify(Object.assign({ label }, args || {}))]);
    return Object.freeze({
      label,
      show: () => act('show'),
      hide: () => act('hide'),
      close: () => act('close'),
      destroy: () => act('destroy'),
      minimize: () => act('minimize'),
      unminimize: () => act('unminimize'),
      maximize: () => act('maximize'),
      unmaximize: () => act('unmaximize'),
      center: () => act('center'),
      setFocus: () => act('setFocus'),
      setTitle: (title) => act('setTitle', { title: String(title) }),
      setFullscreen: (fullscreen) => act('setFullscreen', { fullscreen: Boolean(fullscreen) }),
      setAlwaysOnTop: (onTop) => act('setAlwaysOnTop', { alwaysOnTop: Boolean(onTop) }),
      setPosition: (position) => act('setPosition', { x: Math.round(position.x), y: Math.round(position.y) }),
      setSize: (size) => act('setSize', { width: Math.round(size.width), height: Math.round(size.height) }),
      isVisible: () => act('isVisible'),
      isMaximized: () => act('isMaximized'),
      isMinimized: () => act('isMinimized'),
      isFullscreen: () => act('isFullscreen'),
      isFocused: () => act('isFocused'),
      outerPosition: () => act('outerPosition'),
      outerSize: () => act('outerSize'),
      startDragging: () => act('startDragging'),
      listen: (name, handler) => event.listen(name, handler),
      emit: (name, payload) => event.emit(name, payload),
    });
  }

  const currentWindow = windowHandle(WINDOW_LABEL);
  const windowApi = Object.freeze({
    getCurrent: () => currentWindow,
    getCurrentWindow: () => currentWindow,
    // Resolves with the window of that label, or null when there is none.
    getByLabel(label) {
      const wanted = String(label);
      return call('windowAction', ['getAllWindows', '{}']).then((labels) => {
        if (!Array.isArray(labels) || !labels.includes(wanted)) return null;
        return wanted === WINDOW_LABEL ? currentWindow : windowHandle(wanted);
      });
    },
  });

  // Elements marked as drag regions move the undecorated window.
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest('[data-orvel-drag-region]')) return;
      e.preventDefault();
      currentWindow.startDragging().catch(() => {});
    },
    true,
  );

  Object.defineProperty(window, '__ORVEL__', {
    value: Object.freeze({ core, event, window: windowApi }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.bridge;
    bridge.replied.connect(onReply);
    bridge.eventEmitted.connect(onEvent);
    waiting.splice(0).forEach((send) => send(bridge));
  });
})();

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { DrawingManager } from './drawing';
import { normalisedGeometry, placedGeometry } from './drawingGeometry';
import type { ClipboardPicture } from './drawingPictures';
import type { DrawingFiles } from './drawingStore';
import { systemClock } from './host';

const FILE = '/data/drawing-data.json';
const TMP = `${FILE}.tmp`;

// An in-memory folder that logs every call, so a test sees what was read and in which order.
class MemoryFiles implements DrawingFiles {
  readonly texts = new Map<string, string>();
  readonly sizes = new Map<string, number>();
  readonly log: string[] = [];
  appDataDir = async () => '/data';
  join = async (...parts: string[]) => parts.join('/');
  mkdir = async () => undefined;
  exists = async (path: string) => this.texts.has(path) || this.sizes.has(path);
  readText = async (path: string) => {
    this.log.push(`read ${path}`);
    const text = this.texts.get(path);
    if (text === undefined) throw new Error('missing');
    return text;
  };
  writeText = async (path: string, text: string) => {
    this.log.push(`write ${path}`);
    this.texts.set(path, text);
  };
  remove = async (path: string) => {
    this.log.push(`remove ${path}`);
    this.texts.delete(path);
  };
  rename = async (from: string, to: string) => {
    this.log.push(`rename ${from} ${to}`);
    this.texts.set(to, this.texts.get(from)!);
    this.texts.delete(from);
  };
  size = async (path: string) => {
    this.log.push(`size ${path}`);
    return this.sizes.get(path) ?? 0;
  };
  readBytes = async (path: string) => {
    this.log.push(`readBytes ${path}`);
    return new Uint8Array(this.sizes.get(path) ?? 0);
  };
  saved = () => JSON.parse(this.texts.get(FILE)!) as Record<string, unknown>;
}

let host: FakeOverlayHost;
let files: MemoryFiles;
let room: string | null;
let clipboard: ClipboardPicture | null;
let drawing: DrawingManager;
const settings = {
  pen: { color: '#123456', thickness: 7 },
  highlighter: { color: '#FFFF00', thickness: 20 },
  eraser: { thickness: 30 },
};

// The canvas page's side of the handshake: answers every new canvas with the token of its address.
function answerCanvases(): void {
  let answered = 0;
  const check = () => {
    const canvases = host.created.filter((c) => c.label === 'drawingCanvas');
    while (answered < canvases.length) {
      const token = new URL(canvases[answered].options.url, 'app://x').searchParams.get('readyToken');
      answered += 1;
      queueMicrotask(() => host.fire('drawing:canvasReady', { readyToken: token }));
    }
  };
  const create = host.create.bind(host);
  host.create = (label, options) => {
    const made = create(label, options);
    void made.created.then(check, () => undefined);
    return made;
  };
}

async function open(): Promise<void> {
  await drawing.show();
  await vi.advanceTimersByTimeAsync(300);
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1000 });
  host = new FakeOverlayHost();
  host.commands = { window_set_transparent_click: () => null, window_bring_to_top_no_activate: () => null };
  files = new MemoryFiles();
  room = '42';
  clipboard = null;
  answerCanvases();
  drawing = new DrawingManager({
    host,
    clock: systemClock,
    files,
    readClipboardImage: async () => clipboard,
    codec: {
      encodePng: async (_rgba, _w, _h, width, height) => `data:image/png;base64,${width}x${height}`,
      naturalSize: async () => ({ width: 800, height: 600 }),
    },
    currentRoomId: () => room,
    text: async (key) => `T(${key})`,
    toggleCircleMenu: async () => 'SUCCESS',
    random: () => 0.5,
  });
});

afterEach(() => vi.useRealTimers());

describe('opening', () => {
  it('opens the tool bar and a click-through canvas over the monitor, with texts in the address', async () => {
    expect(await drawing.show()).toBe('SUCCESS');
    const [control, canvas] = host.created;
    expect(control).toMatchObject({ label: 'drawingControl', options: { x: 20, y: 340, width: 62, height: 430 } });
    expect(new URL(control.options.url, 'app://x').searchParams.get('eraser')).toBe('T(drawing.control.eraser)');
    expect(canvas).toMatchObject({ label: 'drawingCanvas', options: { x: 0, y: 0, width: 1920, height: 1080 } });
    expect(new URL(canvas.options.url, 'app://x').searchParams.get('escHint')).toBe('T(drawing.hint.escToToolbar)');
    const win = host.windows.get('drawingCanvas')!;
    expect([win.visible, win.ignoresCursor]).toEqual([true, true]);
    expect(drawing.isOpen()).toBe(true);
  });

  it('closes the hidden canvas and everything else when the canvas never answers', async () => {
    host.create = FakeOverlayHost.prototype.create.bind(host);
    const shown = drawing.show().catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await shown).toBe('drawing canvas readiness timeout');
    expect(host.windows.has('drawingCanvas')).toBe(false);
    expect(host.windows.has('drawingControl')).toBe(false);
    expect(drawing.isOpen()).toBe(false);
    expect(host.listenerCount('drawing:command')).toBe(0);
  });

  it('waits for a close in progress before opening again', async () => {
    await open();
    const closed = drawing.close(true);
    const reopened = drawing.show();
    await vi.advanceTimersByTimeAsync(249);
    expect(host.created.filter((c) => c.label === 'drawingCanvas')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5001);
    await closed;
    expect(await reopened).toBe('SUCCESS');
    expect(host.created.filter((c) => c.label === 'drawingCanvas')).toHaveLength(2);
  });

  it('adopts a window whose label already exists', async () => {
    const create = host.create.bind(host);
    host.create = (label, options) => {
      const made = create(label, options);
      if (label !== 'drawingControl') return made;
      host.windows.set(label, made.window as never);
      return {
        window: made.window,
        created: Promise.reject(new Error('a window labelled drawingControl already exists')),
      };
    };
    expect(await drawing.show()).toBe('SUCCESS');
  });
});

describe('the saved drawing', () => {
  const record = (roomId: string | null) =>
    JSON.stringify({
      roomId,
      drawingData: { paths: [{ type: 'pen', points: [] }] },
      timestamp: 1,
      settings,
      images: [
        { id: 'img_1', src: 'data:image/png;base64,AA', x: 1, y: 2, width: 3, height: 4, rotation: 0 },
        { id: 'x', src: '' },
      ],
    });

  it('is replayed 300 ms after opening in the same room, with its settings', async () => {
    files.texts.set(FILE, record('42'));
    await drawing.show();
    await vi.advanceTimersByTimeAsync(299);
    expect(host.emittedOf('drawing:restore')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.emittedOf('drawing:restore')).toEqual([{ paths: [{ type: 'pen', points: [] }] }]);
    expect(host.emittedOf('drawing:addImage')).toEqual([
      {
        imageId: 'img_1',
        dataUrl: 'data:image/png;base64,AA',
        x: 1,
        y: 2,
        width: 3,
        height: 4,
        rotation: 0,
        restore: true,
      },
    ]);
    await drawing.switchTool('pen');
    expect(host.emittedOf('drawing:updateSettings').at(-1)).toMatchObject({ color: '#123456', thickness: 7 });
  });

  it('of another room is cleared, keeping the settings', async () => {
    files.texts.set(FILE, record('7'));
    await open();
    expect(host.emittedOf('drawing:restore')).toEqual([]);
    expect(files.saved()).toMatchObject({ roomId: '7', drawingData: null, images: [], settings });
  });

  it('opened in another room closes the open one unsaved and clears it', async () => {
    await open();
    files.texts.set(FILE, record('42'));
    room = '43';
    await drawing.show();
    await vi.advanceTimersByTimeAsync(300);
    expect(files.saved()).toMatchObject({ drawingData: null, images: [] });
    expect(host.emittedOf('drawing:requestData')).toEqual([]);
    expect(host.created.filter((c) => c.label === 'drawingCanvas')).toHaveLength(2);
  });

  it('is recovered from a lone .tmp', async () => {
    files.texts.set(TMP, record('42'));
    await open();
    expect(files.log).toEqual([`read ${TMP}`, `rename ${TMP} ${FILE}`]);
    expect(host.emittedOf('drawing:restore')).toHaveLength(1);
  });

  it('deletes both files when the file is corrupt', async () => {
    files.texts.set(FILE, '{"roomId": "42", drawingD');
    files.texts.set(TMP, 'old');
    await open();
    expect([...files.texts.keys()]).toEqual([]);
    expect(drawing.isOpen()).toBe(true);
  });
});

describe('auto-save', () => {
  const strokeEnd = () => host.fire('drawing:command', { command: 'drawing-stroke-end', data: null });
  const requests = () => host.emittedOf('drawing:requestData') as { requestId: string }[];

  it('asks for a snapshot 350 ms after the last change and saves the answer through the .tmp', async () => {
    await open();
    strokeEnd();
    await vi.advanceTimersByTimeAsync(200);
    strokeEnd();
    await vi.advanceTimersByTimeAsync(349);
    expect(requests()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toEqual([{ requestId: expect.stringMatching(/^snapshot-\d+-1$/) }]);
    host.fire('drawing:data', { requestId: 'snapshot-0-99', drawingData: '{"paths":[]}' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.texts.has(FILE)).toBe(false);
    host.fire('drawing:data', { requestId: requests()[0].requestId, drawingData: '{"paths":[1]}' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.saved()).toMatchObject({ roomId: '42', drawingData: { paths: [1] }, images: [] });
    expect(files.log.slice(-2)).toEqual([`write ${TMP}`, `rename ${TMP} ${FILE}`]);
    // A second save removes the file before the rename.
    host.fire('drawing:data', { drawingData: 'data:image/png;base64,QQ' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.log.slice(-3)).toEqual([`write ${TMP}`, `remove ${FILE}`, `rename ${TMP} ${FILE}`]);
    expect(files.saved().drawingData).toEqual({ imageData: 'data:image/png;base64,QQ' });
  });

  it('warns when the snapshot answer does not come in 5 s, and ignores it afterwards', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await open();
    strokeEnd();
    await vi.advanceTimersByTimeAsync(350 + 5000);
    expect(warn).toHaveBeenCalledWith('[OrvelDrawing] Snapshot request timed out:', requests()[0].requestId);
    host.fire('drawing:data', { requestId: requests()[0].requestId, drawingData: '{}' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.texts.has(FILE)).toBe(false);
    warn.mockRestore();
  });

  it('runs saves one after another in the order they were asked for', async () => {
    await open();
    let release!: () => void;
    const slowWrite = files.writeText;
    files.writeText = async (path, text) => {
      if (text.includes('"first"')) await new Promise<void>((done) => (release = done));
      return slowWrite(path, text);
    };
    host.fire('drawing:data', { drawingData: '{"paths":"first"}' });
    host.fire('drawing:data', { drawingData: '{"paths":"second"}' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.texts.has(FILE)).toBe(false);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(files.saved().drawingData).toEqual({ paths: 'second' });
  });

  it('stops once the first partner joins, and that partner clears the canvas', async () => {
    await open();
    strokeEnd();
    drawing.setBidirectionalMode(true, 'student-1');
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests()).toEqual([]);
    expect(host.emittedOf('drawing:clearRender')).toEqual([{}]);
    expect(host.emittedOf('drawing:bidirectionalMode')).toEqual([{ enabled: true }]);
    drawing.setBidirectionalMode(true, 'student-2');
    expect(host.emittedOf('drawing:clearRender')).toHaveLength(1);
    strokeEnd();
    host.fire('drawing:data', { drawingData: '{}' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests()).toEqual([]);
    expect(files.texts.has(FILE)).toBe(false);
  });
});

describe('tools', () => {
  it.each([
    ['pen', { color: '#000000', thickness: 3, isHighlighter: false, isEraser: false, isImageTool: false }, true],
    [
      'highlighter',
      { color: '#FFFF00', thickness: 20, isHighlighter: true, isEraser: false, isImageTool: false },
      true,
    ],
    ['eraser', { color: '#000000', thickness: 20, isHighlighter: false, isEraser: true, isImageTool: false }, true],
    ['image', { thickness: 1, isImageTool: true, isHighlighter: false, isEraser: false }, true],
    ['cursor', { color: '#000000', thickness: 3, isHighlighter: false, isEraser: false, isImageTool: false }, false],
  ] as const)('%s sends its settings and sets drawing mode', async (tool, expected, mode) => {
    await open();
    host.fire('drawing:command', { command: 'drawing-switch-tool', data: tool });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.emittedOf('drawing:updateSettings').at(-1)).toMatchObject(expected);
    expect(host.invoked.filter((c) => c.command === 'window_set_transparent_click').at(-1)?.args).toEqual({
      label: 'drawingCanvas',
      transparent: !mode,
    });
    expect(host.emittedOf('drawing:setDrawingMode').at(-1)).toMatchObject({ enabled: mode });
  });

  it('keeps settings from the settings window per tool and falls back to ignoring cursor events', async () => {
    await open();
    host.commands = {};
    await drawing.switchTool('pen');
    expect(host.windows.get('drawingCanvas')!.ignoresCursor).toBe(false);
    host.fire('drawing:settingsUpdate', { color: '#FF0000', thickness: 9, tool: 'pen' });
    await drawing.switchTool('highlighter');
    await drawing.switchTool('pen');
    expect(host.emittedOf('drawing:updateSettings').at(-1)).toMatchObject({ color: '#FF0000', thickness: 9 });
  });

  it('Escape goes back to the cursor: settings closed, tool bar told, clicks given back', async () => {
    await open();
    host.fire('drawing:command', { command: 'drawing-open-settings', data: 'eraser' });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.created.at(-1)).toMatchObject({
      label: 'drawingSettings',
      options: { x: 92, y: 340, width: 210, height: 260 },
    });
    host.fire('drawing:command', { command: 'drawing-escape-to-cursor', data: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.windows.has('drawingSettings')).toBe(false);
    expect(host.emittedOf('drawing:toolChanged')).toEqual(['cursor']);
    expect(host.emittedOf('drawing:setDrawingMode').at(-1)).toMatchObject({ enabled: false });
  });
});

describe('canvas focus', () => {
  it('puts the settings window away when the teacher goes back to the canvas, not on its own focus call', async () => {
    const focusHandlers: ((focused: boolean) => void)[] = [];
    const create = host.create.bind(host);
    host.create = (label, options) => {
      const made = create(label, options);
      if (label === 'drawingCanvas') {
        made.window.onFocusChanged = async (handler) => {
          focusHandlers.push(handler);
          return () => undefined;
        };
      }
      return made;
    };
    await open();
    host.fire('drawing:command', { command: 'drawing-switch-tool', data: 'pen' });
    host.fire('drawing:command', { command: 'drawing-open-settings', data: 'pen' });
    await vi.advanceTimersByTimeAsync(0);
    focusHandlers.forEach((fn) => fn(true));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.windows.has('drawingSettings')).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    focusHandlers.forEach((fn) => fn(true));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.windows.has('drawingSettings')).toBe(false);
  });
});

describe('geometry', () => {
  it.each([
    [
      { x: 0, y: 0, width: 1920, height: 1080 },
      { normalizedCenterX: 0.5, normalizedCenterY: 0.5, normalizedWidth: 1, normalizedHeight: 1 },
    ],
    [
      { x: 860, y: 440, width: 200, height: 200 },
      { normalizedCenterX: 0.5, normalizedCenterY: 0.5, normalizedWidth: 200 / 1920, normalizedHeight: 200 / 1080 },
    ],
  ])('normalises %o', (g, expected) => {
    expect(normalisedGeometry(g, { width: 1920, height: 1080 })).toEqual(expected);
    expect(placedGeometry(expected, { width: 1920, height: 1080 })).toEqual(g);
  });

  it('treats an empty screen as one pixel and places from absolute values when normalised ones are missing', () => {
    expect(normalisedGeometry({ x: 1, y: 1, width: 2, height: 2 }, { width: 0, height: 0 }).normalizedWidth).toBe(2);
    expect(
      placedGeometry({ x: 5, y: 6, width: 7, height: 8, normalizedCenterX: 0.5 }, { width: 100, height: 100 }),
    ).toEqual({ x: 5, y: 6, width: 7, height: 8 });
  });

  it('reports picture edits to partners with normalised geometry, placed back on a remote screen', async () => {
    await open();
    const updates: unknown[] = [];
    drawing.setSyncCallbacks({ onImageUpdate: (image) => updates.push(image) });
    drawing.setBidirectionalMode(true, 'student-1');
    drawing.receiveRemoteImageAdd({
      imageId: 'r1',
      dataUrl: 'data:,',
      normalizedCenterX: 0.5,
      normalizedCenterY: 0.5,
      normalizedWidth: 0.25,
      normalizedHeight: 0.5,
    });
    expect(host.emittedOf('drawing:addImage').at(-1)).toMatchObject({
      imageId: 'r1',
      x: 720,
      y: 270,
      width: 480,
      height: 540,
    });
    host.fire('drawing:imageMove', { id: 'r1', imageId: 'r1', x: 0, y: 0, width: 480, height: 540, rotation: 0 });
    expect(updates).toEqual([
      {
        imageId: 'r1',
        x: 0,
        y: 0,
        width: 480,
        height: 540,
        rotation: 0,
        scale: 1,
        normalizedCenterX: 0.125,
        normalizedCenterY: 0.25,
        normalizedWidth: 0.25,
        normalizedHeight: 0.5,
      },
    ]);
  });
});

describe('pictures', () => {
  const choose = async (option: string) => {
    host.fire('drawing:command', { command: 'drawing-open-image-dialog', data: null });
    await vi.advanceTimersByTimeAsync(0);
    host.fire('drawing:imageOption', option);
    await vi.advanceTimersByTimeAsync(0);
  };

  it('refuses a 2000×1400 clipboard picture without reading its pixels', async () => {
    await open();
    const rgba = vi.fn(async () => new Uint8Array(0));
    clipboard = { width: 2000, height: 1400, rgba };
    await choose('clipboard');
    expect(rgba).not.toHaveBeenCalled();
    expect(host.emittedOf('drawing:showError')).toEqual(['T(drawing.imageMenu.imageTooLarge)']);
    expect(host.emittedOf('drawing:addImage')).toEqual([]);
  });

  it('says so when the clipboard holds no picture', async () => {
    await open();
    await choose('clipboard');
    expect(host.emittedOf('drawing:showError')).toEqual(['T(drawing.imageMenu.invalidClipboard)']);
  });

  it('places a clipboard picture fitted into half the screen, centred, and turns the picture tool on', async () => {
    await open();
    clipboard = { width: 1600, height: 400, rgba: async () => new Uint8Array(1600 * 400 * 4) };
    await choose('clipboard');
    expect(host.emittedOf('drawing:addImage')).toEqual([
      {
        imageId: 'img_1300_iiiiiiiii',
        dataUrl: 'data:image/png;base64,960x240',
        x: 480,
        y: 420,
        width: 960,
        height: 240,
        rotation: 0,
      },
    ]);
    expect(host.emittedOf('drawing:setDrawingMode').at(-1)).toMatchObject({
      enabled: true,
      settings: { isImageTool: true },
    });
    expect(host.windows.has('imageSelectMenu')).toBe(false);
    expect(drawing.state().images.map((i) => i.id)).toEqual(['img_1300_iiiiiiiii']);
  });

  it('refuses a 20 MB file from its size alone, and reads a small one', async () => {
    await open();
    files.sizes.set('/pics/huge.png', 20 * 1024 * 1024);
    files.sizes.set('/pics/small.JPG', 3);
    host.commands.open_file_dialog_with_owner = () => '/pics/huge.png';
    await choose('file');
    expect(host.invoked.find((c) => c.command === 'open_file_dialog_with_owner')?.args).toEqual({
      ownerLabel: 'drawingCanvas',
      extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'],
    });
    expect(files.log.filter((l) => l.includes('huge'))).toEqual(['size /pics/huge.png']);
    expect(host.emittedOf('drawing:showError')).toEqual(['T(drawing.imageMenu.imageTooLarge)']);
    host.commands.open_file_dialog_with_owner = () => '/pics/small.JPG';
    host.fire('drawing:imageOption', 'file');
    await vi.advanceTimersByTimeAsync(0);
    expect(host.emittedOf('drawing:addImage').at(-1)).toMatchObject({
      dataUrl: 'data:image/jpeg;base64,AAAA',
      width: 720,
      height: 540,
      x: 600,
      y: 270,
    });
  });

  it('keeps picture edits and deletes for the next save', async () => {
    await open();
    clipboard = { width: 100, height: 50, rgba: async () => new Uint8Array(100 * 50 * 4) };
    await choose('clipboard');
    const id = drawing.state().images[0].id;
    host.fire('drawing:imageResize', { id, imageId: id, width: 200, height: 100 });
    host.fire('drawing:imageRotate', { id, imageId: id, rotation: 90 });
    expect(drawing.state().images[0]).toMatchObject({ width: 200, height: 100, rotation: 90 });
    host.fire('drawing:imageDelete', id);
    expect(host.emittedOf('drawing:removeImage')).toEqual([id]);
    expect(drawing.state().images).toEqual([]);
  });
});

describe('closing', () => {
  it('with save flushes the drawing and removes every listener; the clean-up closes unsaved', async () => {
    await open();
    host.fire('drawing:command', { command: 'drawing-stroke-end', data: null });
    await vi.advanceTimersByTimeAsync(0);
    const closing = drawing.close(true);
    await vi.advanceTimersByTimeAsync(0);
    const request = host.emittedOf('drawing:requestData').at(-1) as { requestId: string };
    host.fire('drawing:data', { requestId: request.requestId, drawingData: '{"paths":[2]}' });
    await vi.advanceTimersByTimeAsync(250);
    await closing;
    expect(files.saved().drawingData).toEqual({ paths: [2] });
    expect(host.listenerCount('drawing:command')).toBe(0);
    expect([...host.windows.keys()]).toEqual(['main']);

    await open();
    host.fire('drawing:command', { command: 'drawing-stroke-end', data: null });
    await vi.advanceTimersByTimeAsync(0);
    const before = host.emittedOf('drawing:requestData').length;
    const destroyed = drawing.destroy();
    await vi.advanceTimersByTimeAsync(1000);
    await destroyed;
    expect(host.emittedOf('drawing:requestData')).toHaveLength(before);
    expect(drawing.isOpen()).toBe(false);
  });

  it('with save asks again when the auto-save snapshot is still unanswered, and ends after a save under way', async () => {
    await open();
    host.fire('drawing:command', { command: 'drawing-stroke-end', data: null });
    await vi.advanceTimersByTimeAsync(350);
    const unanswered = host.emittedOf('drawing:requestData').length;
    expect(unanswered).toBe(1);
    let release!: () => void;
    const write = files.writeText;
    files.writeText = async (path, text) => {
      if (text.includes('"slow"')) await new Promise<void>((done) => (release = done));
      return write(path, text);
    };
    let closed = false;
    const closing = drawing.close(true).then(() => (closed = true));
    await vi.advanceTimersByTimeAsync(0);
    const requests = host.emittedOf('drawing:requestData') as { requestId: string }[];
    expect(requests).toHaveLength(2);
    host.fire('drawing:data', { requestId: requests[1].requestId, drawingData: '{"paths":"slow"}' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(closed).toBe(false);
    expect(files.texts.has(FILE)).toBe(false);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    await closing;
    expect(files.saved().drawingData).toEqual({ paths: 'slow' });
  });
});

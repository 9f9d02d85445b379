// The drawing's shared vocabulary: its tools and their settings, the callbacks that relay strokes and pictures to
// remote partners, and what the manager asks of the application. Apart so the pages and the collaborators share
// them without importing the manager.
import type { DrawingFiles } from './drawingStore';
import type { OverlayClock, OverlayHost } from './host';
import type { ClipboardPicture, PictureCodec } from './drawingPictures';

export type DrawingTool = 'cursor' | 'pen' | 'highlighter' | 'eraser' | 'image';

export interface ToolSettings {
  color: string;
  thickness: number;
  isHighlighter: boolean;
  isEraser: boolean;
  isImageTool: boolean;
}

export interface SyncCallbacks {
  onStroke?(stroke: unknown): void;
  onClear?(): void;
  onUndo?(strokeId: unknown): void;
  onImageAdd?(image: unknown): void;
  onImageUpdate?(image: unknown): void;
  onImageDelete?(imageId: string): void;
}

export interface DrawingDeps {
  host: OverlayHost;
  clock: OverlayClock;
  files: DrawingFiles;
  readClipboardImage(): Promise<ClipboardPicture | null>;
  codec: PictureCodec;
  currentRoomId(): string | null;
  // The catalogue text of `key` in the stored language.
  text(key: string): Promise<string>;
  toggleCircleMenu(): Promise<unknown>;
  random?: () => number;
}

// The drawing's tools: which one is chosen, the settings in use, and each tool's own colour and thickness, which
// outlive a close (they are saved with the drawing) while the choice of tool does not.
import type { ToolSettingsRecord } from './drawingStore';
import type { DrawingTool, ToolSettings } from './drawingTypes';

const DEFAULT_SETTINGS: ToolSettingsRecord = {
  pen: { color: '#000000', thickness: 3 },
  highlighter: { color: '#FFFF00', thickness: 20 },
  eraser: { thickness: 20 },
};

const CURSOR_SETTINGS: ToolSettings = {
  color: '#000000',
  thickness: 3,
  isHighlighter: false,
  isEraser: false,
  isImageTool: false,
};

export const isTool = (value: unknown): value is DrawingTool =>
  value === 'cursor' || value === 'pen' || value === 'highlighter' || value === 'eraser' || value === 'image';

export class DrawingTools {
  private tool: DrawingTool = 'cursor';
  private settings: ToolSettings = { ...CURSOR_SETTINGS };
  private stored: ToolSettingsRecord = structuredClone(DEFAULT_SETTINGS);

  get currentTool(): DrawingTool {
    return this.tool;
  }

  // The settings in use; the same object until the tool or a setting changes.
  get current(): ToolSettings {
    return this.settings;
  }

  storedCopy(): ToolSettingsRecord {
    return structuredClone(this.stored);
  }

  // Takes the saved colours and thicknesses, filling what is missing with the defaults.
  restore(saved: Partial<ToolSettingsRecord>): void {
    this.stored = {
      pen: { ...DEFAULT_SETTINGS.pen, ...saved.pen },
      highlighter: { ...DEFAULT_SETTINGS.highlighter, ...saved.highlighter },
      eraser: { ...DEFAULT_SETTINGS.eraser, ...saved.eraser },
    };
  }

  toCursor(): void {
    this.tool = 'cursor';
    this.settings = { ...CURSOR_SETTINGS };
  }

  select(tool: DrawingTool): void {
    this.tool = tool;
    this.settings = this.settingsFor(tool);
  }

  settingsFor(tool: DrawingTool): ToolSettings {
    const base = { isHighlighter: false, isEraser: false, isImageTool: false };
    switch (tool) {
      case 'pen':
        return { ...base, ...this.stored.pen };
      case 'highlighter':
        return { ...base, ...this.stored.highlighter, isHighlighter: true };
      case 'eraser':
        return { ...base, color: '#000000', thickness: this.stored.eraser.thickness, isEraser: true };
      case 'image':
        return { ...base, color: this.settings.color, thickness: 1, isImageTool: true };
      default:
        return { ...CURSOR_SETTINGS };
    }
  }

  // Takes a colour or thickness from the settings window, kept for the tool in use; false when there is none.
  merge(update: Partial<ToolSettings> | null | undefined): boolean {
    if (!update || typeof update !== 'object') return false;
    const merged: ToolSettings = { ...this.settings };
    if (typeof update.color === 'string') merged.color = update.color;
    if (typeof update.thickness === 'number' && Number.isFinite(update.thickness)) merged.thickness = update.thickness;
    this.settings = merged;
    if (this.tool === 'pen') this.stored.pen = { color: merged.color, thickness: merged.thickness };
    else if (this.tool === 'highlighter')
      this.stored.highlighter = { color: merged.color, thickness: merged.thickness };
    else if (this.tool === 'eraser') this.stored.eraser = { thickness: merged.thickness };
    return true;
  }
}

// The pictures placed on the drawing: the list that is saved and replayed, kept in step with the canvas whether a
// picture is added here, moved on the canvas or sent by a remote partner.
import { normalisedGeometry, placedGeometry, type ScreenSize } from './drawingGeometry';
import type { Picture } from './drawingPictures';
import type { SavedImage } from './drawingStore';
import type { OverlayHost } from './host';

export class DrawingImages {
  private images: SavedImage[] = [];

  constructor(
    private readonly host: OverlayHost,
    private readonly screen: () => ScreenSize,
  ) {}

  copies(): SavedImage[] {
    return this.images.map((image) => ({ ...image }));
  }

  // Pictures that can be saved: a remote picture without its data is not.
  savable(): SavedImage[] {
    return this.images.filter((image) => image.src !== '').map((image) => ({ ...image }));
  }

  reset(images: SavedImage[] = []): void {
    this.images = images;
  }

  // Draws the pictures again on a canvas that has just opened.
  async replay(): Promise<void> {
    for (const image of this.images) {
      await this.host.emit('drawing:addImage', {
        imageId: image.id,
        dataUrl: image.src,
        x: image.x,
        y: image.y,
        width: image.width,
        height: image.height,
        rotation: image.rotation,
        restore: true,
      });
    }
  }

  // Places a picture in the middle of the screen; resolves with what partners are sent.
  async place(picture: Picture, id: string): Promise<Record<string, unknown>> {
    const screen = this.screen();
    const x = Math.round((screen.width - picture.width) / 2);
    const y = Math.round((screen.height - picture.height) / 2);
    const entry: SavedImage = {
      id,
      src: picture.dataUrl,
      x,
      y,
      width: picture.width,
      height: picture.height,
      rotation: 0,
    };
    await this.host.emit('drawing:addImage', {
      imageId: id,
      dataUrl: picture.dataUrl,
      x,
      y,
      width: picture.width,
      height: picture.height,
      rotation: 0,
    });
    this.images.push(entry);
    return {
      imageId: id,
      dataUrl: picture.dataUrl,
      x,
      y,
      width: picture.width,
      height: picture.height,
      rotation: 0,
      ...normalisedGeometry(entry, screen),
    };
  }

  // Takes the canvas's move, resize or rotation; resolves with what partners are sent, or null for no known picture.
  edit(
    payload: Record<string, unknown> | null | undefined,
    fields: (keyof SavedImage)[],
  ): Record<string, unknown> | null {
    if (!payload) return null;
    const id = String(payload.imageId ?? payload.id ?? '');
    const image = this.images.find((entry) => entry.id === id);
    if (!image) return null;
    for (const field of fields) {
      const value = payload[field];
      if (typeof value === 'number' && Number.isFinite(value))
        (image as unknown as Record<string, number>)[field] = value;
    }
    return {
      imageId: id,
      x: image.x,
      y: image.y,
      width: image.width,
      height: image.height,
      rotation: image.rotation,
      scale: 1,
      ...normalisedGeometry(image, this.screen()),
    };
  }

  // Deletes a picture deleted here; resolves with its id as partners are sent it.
  remove(id: string): string {
    const key = String(id ?? '');
    this.images = this.images.filter((entry) => entry.id !== key);
    void this.host.emit('drawing:removeImage', key);
    return key;
  }

  receiveAdd(data: Record<string, unknown>): void {
    const geometry = placedGeometry(data, this.screen());
    const id = String(data.imageId ?? data.id ?? '');
    const src = String(data.dataUrl ?? data.src ?? '');
    const rotation = typeof data.rotation === 'number' ? data.rotation : 0;
    this.images = this.images.filter((entry) => entry.id !== id);
    this.images.push({ id, src, ...geometry, rotation });
    void this.host.emit('drawing:addImage', { ...data, imageId: id, dataUrl: src, ...geometry, rotation });
  }

  receiveUpdate(data: Record<string, unknown>): void {
    const geometry = placedGeometry(data, this.screen());
    const id = String(data.imageId ?? data.id ?? '');
    const image = this.images.find((entry) => entry.id === id);
    const rotation = typeof data.rotation === 'number' ? data.rotation : (image?.rotation ?? 0);
    if (image) Object.assign(image, geometry, { rotation });
    void this.host.emit('drawing:updateImage', { imageId: id, ...geometry, rotation });
  }

  receiveDelete(imageId: string): void {
    this.images = this.images.filter((entry) => entry.id !== imageId);
    void this.host.emit('drawing:removeImage', imageId);
    void this.host.emit('drawing:imageDeleted', imageId);
  }
}

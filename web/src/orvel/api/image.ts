// RGBA pictures the shell holds for this page.

import { invoke, Resource } from './core';

export class Image extends Resource {
  static async new(rgba: Uint8Array | number[], width: number, height: number): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|new', { rgba: Array.from(rgba), width, height }));
  }
  static async fromBytes(bytes: Uint8Array | number[] | ArrayBuffer): Promise<Image> {
    const list = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
    return new Image(await invoke<number>('plugin:image|from_bytes', { bytes: Array.from(list) }));
  }
  static async fromPath(path: string): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|from_path', { path }));
  }
  async rgba(): Promise<Uint8Array> {
    return new Uint8Array(await invoke<number[]>('plugin:image|rgba', { rid: this.rid }));
  }
  size(): Promise<{ width: number; height: number }> {
    return invoke('plugin:image|size', { rid: this.rid });
  }
}

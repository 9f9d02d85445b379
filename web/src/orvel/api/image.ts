// RGBA pictures the shell holds for this page.

import { invoke, Resource } from './core';

// Bytes go to the shell as a Uint8Array, which its transport carries as one Base64 text instead of a number list.
export const asByteArray = (bytes: Uint8Array | number[] | ArrayBuffer): Uint8Array =>
  bytes instanceof Uint8Array ? bytes : bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);

export class Image extends Resource {
  static async new(rgba: Uint8Array | number[], width: number, height: number): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|new', { rgba: asByteArray(rgba), width, height }));
  }
  static async fromBytes(bytes: Uint8Array | number[] | ArrayBuffer): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|from_bytes', { bytes: asByteArray(bytes) }));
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

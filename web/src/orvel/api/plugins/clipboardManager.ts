// Text and pictures on the desktop's clipboard. Reading an empty clipboard rejects ("the clipboard holds no text",
// "... no image"); clearing it and writing HTML are refused to every window.

import { invoke } from '../core';
import { asByteArray, Image } from '../image';

export const readText = () => invoke<string>('plugin:clipboard-manager|read_text', {});

export function writeText(text: string, opts?: { label?: string }): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { text, label: opts?.label });
}

export async function readImage(): Promise<Image> {
  return new Image(await invoke<number>('plugin:clipboard-manager|read_image', {}));
}

// An image the page holds, or the encoded bytes of a picture (PNG, JPEG, ...).
export function writeImage(image: Image | Uint8Array | ArrayBuffer | number[]): Promise<void> {
  const value = image instanceof Image ? image.rid : asByteArray(image);
  return invoke('plugin:clipboard-manager|write_image', { image: value });
}

export const clear = () => invoke<void>('plugin:clipboard-manager|clear', {});
export const writeHtml = (html: string, altText?: string) =>
  invoke<void>('plugin:clipboard-manager|write_html', { html, altText });

// File and folder choosers modal to the page's window, and message boxes. Asking and confirming are message boxes
// with Yes and No.

import { invoke } from '../core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  recursive?: boolean;
  canCreateDirectories?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

export interface ConfirmDialogOptions extends MessageDialogOptions {
  cancelLabel?: string;
}

type OpenResult<T extends OpenDialogOptions> = T['multiple'] extends true ? string[] | null : string | null;

export function open<T extends OpenDialogOptions>(options: T = {} as T): Promise<OpenResult<T>> {
  return invoke('plugin:dialog|open', { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

const options = (o?: string | MessageDialogOptions): MessageDialogOptions =>
  typeof o === 'string' ? { title: o } : (o ?? {});

export async function message(text: string, opts?: string | MessageDialogOptions): Promise<void> {
  const o = options(opts);
  await invoke('plugin:dialog|message', { message: text, title: o.title, kind: o.kind, buttons: 'Ok' });
}

export function ask(text: string, opts?: string | ConfirmDialogOptions): Promise<boolean> {
  const o = options(opts);
  return invoke('plugin:dialog|message', { message: text, title: o.title, kind: o.kind, buttons: 'YesNo' });
}

export function confirm(text: string, opts?: string | ConfirmDialogOptions): Promise<boolean> {
  const o = options(opts);
  return invoke('plugin:dialog|message', { message: text, title: o.title, kind: o.kind, buttons: 'OkCancel' });
}

// Files and folders for the pages. Paths are absolute, or relative to a `baseDir`; the shell checks every path
// against the window's file-system scope. Failures reject with an Error whose `code` names the system error.

import { invoke } from '../core';
import { shellError } from './errors';

export enum BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
}

export interface BaseOptions {
  baseDir?: BaseDirectory;
}
export interface MkdirOptions extends BaseOptions {
  recursive?: boolean;
  mode?: number;
}
export interface RemoveOptions extends BaseOptions {
  recursive?: boolean;
}
export interface WriteFileOptions extends BaseOptions {
  append?: boolean;
  create?: boolean;
}
export interface RenameOptions {
  oldPathBaseDir?: BaseDirectory;
  newPathBaseDir?: BaseDirectory;
}
export interface CopyFileOptions {
  fromPathBaseDir?: BaseDirectory;
  toPathBaseDir?: BaseDirectory;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  fileAttributes: number | null;
  dev: number | null;
  ino: number | null;
  mode: number | null;
  nlink: number | null;
  uid: number | null;
  gid: number | null;
  rdev: number | null;
  blksize: number | null;
  blocks: number | null;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

type RawFileInfo = Omit<FileInfo, 'mtime' | 'atime' | 'birthtime'> & {
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
};

async function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>('plugin:fs|' + command, args);
  } catch (failure) {
    throw shellError(failure);
  }
}

const asPath = (path: string | URL) => (path instanceof URL ? decodeURIComponent(path.pathname) : path);
const date = (ms: number | null) => (ms === null ? null : new Date(ms));
const fileInfo = (raw: RawFileInfo): FileInfo => ({
  ...raw,
  mtime: date(raw.mtime),
  atime: date(raw.atime),
  birthtime: date(raw.birthtime),
});

export const mkdir = (path: string | URL, options?: MkdirOptions) =>
  call<void>('mkdir', { path: asPath(path), options });
export const exists = (path: string | URL, options?: BaseOptions) =>
  call<boolean>('exists', { path: asPath(path), options });
export const remove = (path: string | URL, options?: RemoveOptions) =>
  call<void>('remove', { path: asPath(path), options });
export const readDir = (path: string | URL, options?: BaseOptions) =>
  call<DirEntry[]>('read_dir', { path: asPath(path), options });

export async function readFile(path: string | URL, options?: BaseOptions): Promise<Uint8Array> {
  const bytes = await call<number[] | ArrayBuffer>('read_file', { path: asPath(path), options });
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
}
export const readTextFile = (path: string | URL, options?: BaseOptions) =>
  call<string>('read_text_file', { path: asPath(path), options });

export function writeFile(path: string | URL, data: Uint8Array, options?: WriteFileOptions): Promise<void> {
  return call('write_file', { path: asPath(path), data, options });
}
export function writeTextFile(path: string | URL, data: string, options?: WriteFileOptions): Promise<void> {
  return call('write_text_file', { path: asPath(path), data, options });
}

export const rename = (oldPath: string | URL, newPath: string | URL, options?: RenameOptions) =>
  call<void>('rename', { oldPath: asPath(oldPath), newPath: asPath(newPath), options });
export const copyFile = (fromPath: string | URL, toPath: string | URL, options?: CopyFileOptions) =>
  call<void>('copy_file', { fromPath: asPath(fromPath), toPath: asPath(toPath), options });
export const truncate = (path: string | URL, len?: number, options?: BaseOptions) =>
  call<void>('truncate', { path: asPath(path), len, options });
export const size = (path: string | URL) => call<number>('size', { path: asPath(path) });

export async function stat(path: string | URL, options?: BaseOptions): Promise<FileInfo> {
  return fileInfo(await call<RawFileInfo>('stat', { path: asPath(path), options }));
}
export async function lstat(path: string | URL, options?: BaseOptions): Promise<FileInfo> {
  return fileInfo(await call<RawFileInfo>('lstat', { path: asPath(path), options }));
}

// Not offered by this shell; the shell answers with its refusal.
export const open = (path: string | URL, options?: BaseOptions) =>
  call<number>('open', { path: asPath(path), options });
export const create = (path: string | URL, options?: BaseOptions) =>
  call<number>('create', { path: asPath(path), options });
export const watch = (paths: string | string[]) =>
  call<void>('watch', { paths: Array.isArray(paths) ? paths : [paths] });

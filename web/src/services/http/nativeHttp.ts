// Requests sent through the shell's HTTP commands, so that the page's cross-origin rules do not apply:
// `http_post_multipart` for form data, `http_post_raw` (any method) for everything else.
import { invoke as shellInvoke } from '../bridge/invoke';

export interface NativeReply {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  body: string;
}

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

const SLICE = 32_768;

// Base64 of bytes, built in slices so that large bodies do not overflow the argument list.
function base64OfBytes(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + SLICE));
  }
  return btoa(binary);
}

type BinaryBody = ArrayBuffer | ArrayBufferView | Blob;

export const isFormData = (body: unknown): body is FormData =>
  typeof FormData !== 'undefined' && body instanceof FormData;

async function bytesOf(body: BinaryBody): Promise<Uint8Array> {
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return new Uint8Array(await blobBytes(body));
}

// jsdom's Blob has no arrayBuffer(); a FileReader reads it there.
function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export interface NativeRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body?: string | BinaryBody | FormData | null;
}

const isContentType = ([name]: [string, string]) => name.toLowerCase() === 'content-type';

export async function sendNative(request: NativeRequest, invoke: Invoke = shellInvoke): Promise<NativeReply> {
  const { body } = request;
  if (isFormData(body)) {
    const textParts: { name: string; value: string }[] = [];
    const fileParts: { name: string; filename: string; mimeType: string; bodyBase64: string }[] = [];
    for (const [name, value] of body.entries()) {
      if (typeof value === 'string') {
        textParts.push({ name, value });
      } else {
        fileParts.push({
          name,
          filename: (value as File).name || 'blob',
          mimeType: value.type || 'application/octet-stream',
          bodyBase64: base64OfBytes(await bytesOf(value)),
        });
      }
    }
    const headers = request.headers.filter((pair) => !isContentType(pair));
    return (await invoke('http_post_multipart', {
      url: request.url,
      headers,
      textParts,
      fileParts,
    })) as NativeReply;
  }
  // The shell's command takes the body as a text: a request without one sends "".
  let bodyBase64 = '';
  if (typeof body === 'string') bodyBase64 = base64OfBytes(new TextEncoder().encode(body));
  else if (body !== null && body !== undefined) bodyBase64 = base64OfBytes(await bytesOf(body));
  return (await invoke('http_post_raw', {
    method: request.method.toUpperCase(),
    url: request.url,
    headers: request.headers,
    bodyBase64,
  })) as NativeReply;
}

// Status codes whose responses carry no body.
export const NO_BODY_STATUS = new Set([204, 205, 304]);

export function responseOf(reply: NativeReply): Response {
  const body = NO_BODY_STATUS.has(reply.status) ? null : reply.body;
  const response = new Response(body, {
    status: reply.status,
    statusText: reply.statusText ?? '',
    headers: reply.headers ?? [],
  });
  if (reply.url) Object.defineProperty(response, 'url', { value: reply.url });
  return response;
}

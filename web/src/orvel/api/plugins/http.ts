// `fetch` made by the shell: the request leaves from the shell (no CORS, no page cookies) and the answer is a
// standard `Response` whose body streams from the shell as the page reads it. `init.signal` cancels the request at
// any point; `maxRedirections` (default 10; 0 answers a redirect itself) and `connectTimeout` (ms) are the shell's.

import { invoke } from '../core';

export interface ClientOptions {
  maxRedirections?: number;
  connectTimeout?: number;
}

interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortError(): Error {
  return new DOMException('The operation was aborted.', 'AbortError');
}

function bytesOf(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return new Uint8Array(reply as number[]);
  throw new Error('the shell answered a body read without bytes');
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  const { maxRedirections, connectTimeout, ...requestInit } = init ?? {};
  const request = new Request(input, requestInit);
  const body = request.body ? new Uint8Array(await request.arrayBuffer()) : null;
  if (signal?.aborted) throw abortError();

  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: Array.from(request.headers.entries()),
      data: body ? Array.from(body) : null,
      maxRedirections,
      connectTimeout,
    },
  });
  let cancelled = false;
  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  signal?.addEventListener('abort', cancel, { once: true });
  if (signal?.aborted) cancel();

  let head: FetchHead;
  try {
    head = await invoke<FetchHead>('plugin:http|fetch_send', { rid });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw error;
  }
  const done = () => signal?.removeEventListener('abort', cancel);

  const stream = NULL_BODY_STATUS.has(head.status)
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          try {
            const chunk = bytesOf(await invoke('plugin:http|fetch_read_body', { rid }));
            if (chunk.byteLength === 0) {
              done();
              controller.close();
            } else {
              controller.enqueue(chunk);
            }
          } catch (error) {
            done();
            controller.error(signal?.aborted ? abortError() : error);
          }
        },
        cancel() {
          done();
          cancel();
        },
      });
  if (!stream) {
    done();
    cancel(); // nothing will read a body, so the shell can let the request go
  }
  const response = new Response(stream, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

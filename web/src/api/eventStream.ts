// The one reader of the sidecar's streamed answers: lines "data: <json>" separated by blank lines.

import { apiKey, sidecarOrigin } from './client';

export interface StreamEvent {
  text?: string;
  tool_call?: { name: string; input: unknown };
  error?: string;
  done?: boolean;
  [key: string]: unknown;
}

/** Hands each event to `onEvent`; returns at the end of the body or after a `done` or `error` event. */
export async function readEventStream(response: Response, onEvent: (event: StreamEvent) => void): Promise<void> {
  const body = response.body;
  if (!body) return;
  const reader = body.getReader();
  // Streaming mode keeps a character split between two chunks whole.
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      pending += decoder.decode(value, { stream: true });
      let cut = pending.indexOf('\n');
      while (cut >= 0) {
        const line = pending.slice(0, cut).replace(/\r$/, '');
        pending = pending.slice(cut + 1);
        if (handleLine(line, onEvent)) return;
        cut = pending.indexOf('\n');
      }
    }
  } finally {
    // Stops the transfer when we leave early; harmless once the body has ended.
    reader.cancel().catch(() => {});
  }
}

/** True when the line was the last event to read. */
function handleLine(line: string, onEvent: (event: StreamEvent) => void): boolean {
  if (!line.startsWith('data: ')) return false;
  let event: unknown;
  try {
    event = JSON.parse(line.slice(6));
  } catch {
    return false;
  }
  if (event === null || typeof event !== 'object') return false;
  const ev = event as StreamEvent;
  onEvent(ev);
  return Boolean(ev.done) || (ev.error !== undefined && ev.error !== null);
}

/**
 * Requests a streamed answer of the sidecar (its loopback address, the key header) and reads it
 * with `readEventStream`. A status that is not OK, or an answer without a body, fails with
 * `failurePrefix` followed by the status; an aborted request fails with the abort error.
 */
export async function requestEventStream(
  path: string,
  init: RequestInit,
  onEvent: (event: StreamEvent) => void,
  failurePrefix: string,
): Promise<void> {
  const headers = new Headers(init.headers);
  headers.set('X-API-Key', apiKey());
  const res = await fetch(`${sidecarOrigin()}${path}`, { ...init, headers });
  if (!res.ok || !res.body) throw new Error(`${failurePrefix}${res.status}`);
  await readEventStream(res, onEvent);
}

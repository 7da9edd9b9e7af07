// The drawer's own requests to the sidecar, outside the `api` object: some go without the key
// header (the loopback set-up route), some need their own time-out, and each card reads the
// answer's status and `detail` itself.

import { apiKey, sidecarOrigin } from '../../../api/client';

export interface DrawerRequestOptions {
  method?: string;
  body?: unknown;
  /** Send `X-API-Key` (default true). */
  withKey?: boolean;
  /** Abort after this many ms; none by default. */
  timeoutMs?: number;
}

/** The raw answer; rejects when the sidecar cannot be reached or the time-out aborted it. */
export async function drawerRequest(path: string, options: DrawerRequestOptions = {}): Promise<Response> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (options.withKey ?? true) headers['X-API-Key'] = apiKey();
  const init: RequestInit = { method: options.method ?? 'GET', headers };
  if (options.body !== undefined) init.body = JSON.stringify(options.body);
  if (options.timeoutMs === undefined) return fetch(`${sidecarOrigin()}${path}`, init);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs);
  try {
    return await fetch(`${sidecarOrigin()}${path}`, { ...init, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

/** The answer's JSON body, or null when it has none or it is not JSON. */
export async function jsonBody(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return null;
  }
}

/** The text `detail` of an error answer, or null (a validation list is not one). */
export async function detailOf(res: Response): Promise<string | null> {
  const body = await jsonBody(res);
  if (body !== null && typeof body === 'object' && 'detail' in body) {
    const detail = (body as { detail: unknown }).detail;
    if (typeof detail === 'string' && detail !== '') return detail;
  }
  return null;
}

/** True when the error is a time-out abort of `drawerRequest`. */
export function isAbort(err: unknown): boolean {
  return err instanceof DOMException ? err.name === 'AbortError' : err instanceof Error && err.name === 'AbortError';
}

export function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === 'string' ? err : '';
}

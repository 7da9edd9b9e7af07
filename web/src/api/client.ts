// The page's one way to talk to the sidecar: base address and key from the globals the
// shell injects, one function per verb, a time-out and the error texts the views show.

declare global {
  interface Window {
    __ORVELL_API_PORT__?: number | string | null;
    __ORVELL_API_KEY__?: string | null;
    __ORVELL_FIRST_RUN__?: boolean;
  }
}

export const DEFAULT_TIMEOUT_MS = 30000;

/** The window event sent before a 401 fails its request. */
export const AUTH_REQUIRED_EVENT = 'auth-required';

/** `http://127.0.0.1:<port>` when the port global is set and not empty, else "" (same origin). */
export function sidecarOrigin(): string {
  const port = typeof window === 'undefined' ? undefined : window.__ORVELL_API_PORT__;
  if (port === undefined || port === null || String(port).trim() === '') return '';
  return `http://127.0.0.1:${String(port).trim()}`;
}

/** Fixed when the script loads: the shell injects the port before any script runs. */
export const API_BASE = `${sidecarOrigin()}/api`;

/** Read anew on every request: the injected key, else the stored one, else "". */
export function apiKey(): string {
  const injected = typeof window === 'undefined' ? undefined : window.__ORVELL_API_KEY__;
  if (typeof injected === 'string' && injected !== '') return injected;
  try {
    return localStorage.getItem('api_key') ?? '';
  } catch {
    return '';
  }
}

/**
 * Makes `key` the one every later request sends: the injected global is replaced when the shell
 * gave one (it would otherwise win over the stored key, and a rejected injected key would keep
 * every request failing), else the key is kept in local storage.
 */
export function adoptApiKey(key: string): void {
  const injected = window.__ORVELL_API_KEY__;
  if (typeof injected === 'string' && injected !== '') {
    window.__ORVELL_API_KEY__ = key;
    return;
  }
  try {
    localStorage.setItem('api_key', key);
  } catch {
    // Storage refused: the key still holds for this page life through the global.
    window.__ORVELL_API_KEY__ = key;
  }
}

export interface RequestOptions {
  timeoutMs?: number;
  headers?: Record<string, string>;
}

/** A failed answer of the sidecar; `message` is the text the views show. */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

async function detailSuffix(res: Response): Promise<string> {
  try {
    const body: unknown = await res.clone().json();
    if (body !== null && typeof body === 'object' && 'detail' in body) {
      const detail = (body as { detail: unknown }).detail;
      // A validation failure sends a list here: no suffix for it.
      if (typeof detail === 'string') return `: ${detail}`;
    }
  } catch {
    // Not JSON: the status alone says it.
  }
  return '';
}

async function parseBody(res: Response): Promise<unknown> {
  const text = await res.text();
  return text === '' ? null : JSON.parse(text);
}

async function request<T>(method: string, path: string, body: unknown, options: RequestOptions = {}): Promise<T> {
  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const headers: Record<string, string> = { 'X-API-Key': apiKey(), ...options.headers };
  const init: RequestInit = { method, headers, signal: controller.signal };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  try {
    const res = await fetch(`${API_BASE}${path}`, init);
    if (res.status === 401) {
      // A refusal of a key that has since been replaced (a request still in flight while the
      // user signed in) says nothing about the current key.
      if (headers['X-API-Key'] === apiKey()) window.dispatchEvent(new Event(AUTH_REQUIRED_EVENT));
      throw new ApiError('Unauthorized', 401);
    }
    if (!res.ok) {
      throw new ApiError(`API ${path} → ${res.status}${await detailSuffix(res)}`, res.status);
    }
    // The body is read under the same time-out: a stalled answer must not hang a view.
    return (await parseBody(res)) as T;
  } catch (err) {
    if (controller.signal.aborted && !(err instanceof ApiError)) {
      throw new Error(`API ${path} timed out after ${timeoutMs}ms`);
    }
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

// The answers are the JSON of the sidecar's routes; each caller names the shape it expects.
export function get<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
  return request<T>('GET', path, undefined, options);
}

export function post<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
  return request<T>('POST', path, undefined, options);
}

export function postJson<T = unknown>(path: string, body: unknown, options?: RequestOptions): Promise<T> {
  return request<T>('POST', path, body, options);
}

export function patchJson<T = unknown>(path: string, body: unknown, options?: RequestOptions): Promise<T> {
  return request<T>('PATCH', path, body, options);
}

export function putJson<T = unknown>(path: string, body: unknown, options?: RequestOptions): Promise<T> {
  return request<T>('PUT', path, body, options);
}

/** DELETE; with a body it goes as JSON, without one only the key header is sent. */
export function del<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
  return request<T>('DELETE', path, body, options);
}

export { del as delete };

/** True unless the sidecar answers 401 to the candidate key; false when it cannot be reached. */
export async function validateKey(candidate: string): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), DEFAULT_TIMEOUT_MS);
  try {
    const res = await fetch(`${API_BASE}/accounts`, {
      method: 'GET',
      headers: { 'X-API-Key': candidate },
      signal: controller.signal,
    });
    return res.status !== 401;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

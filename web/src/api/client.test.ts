import { afterEach, describe, expect, it, vi } from 'vitest';
import { hangingResponse, installFakeFetch, jsonResponse } from '../test/fakeFetch';
import * as client from './client';

describe('request errors', () => {
  const cases: Array<{ name: string; answer: () => Response; message: string }> = [
    {
      name: 'a text detail is appended',
      answer: () => jsonResponse({ detail: 'Book not found' }, 404),
      message: 'API /books/7 → 404: Book not found',
    },
    {
      name: 'a list detail (failed validation) gives no suffix',
      answer: () => jsonResponse({ detail: [{ type: 'missing', loc: ['body', 'name'], msg: 'Field required' }] }, 422),
      message: 'API /books/7 → 422',
    },
    {
      name: 'a body that is not JSON gives no suffix',
      answer: () => new Response('<html>Bad gateway</html>', { status: 502 }),
      message: 'API /books/7 → 502',
    },
    {
      name: 'a JSON body without detail gives no suffix',
      answer: () => jsonResponse({ error: 'x' }, 500),
      message: 'API /books/7 → 500',
    },
    { name: 'a 401 fails as Unauthorized', answer: () => jsonResponse({ detail: 'Invalid API key' }, 401), message: 'Unauthorized' },
  ];

  it.each(cases)('$name', async ({ answer, message }) => {
    installFakeFetch(answer);
    await expect(client.get('/books/7')).rejects.toThrow(message);
    // The thrown message is exactly the text, nothing more.
    await client.get('/books/7').catch((err: Error) => expect(err.message).toBe(message));
  });

  it('signals auth-required before a 401 fails', async () => {
    installFakeFetch(() => jsonResponse({ detail: 'nope' }, 401));
    const seen = vi.fn();
    window.addEventListener('auth-required', seen);
    try {
      await expect(client.post('/sync')).rejects.toThrow('Unauthorized');
      expect(seen).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('auth-required', seen);
    }
  });

  it('does not signal auth-required for a refused key that has since been replaced', async () => {
    localStorage.setItem('api_key', 'old-key');
    let answer: ((res: Response) => void) | undefined;
    installFakeFetch(() => new Promise<Response>((resolve) => (answer = resolve)));
    const seen = vi.fn();
    window.addEventListener('auth-required', seen);
    try {
      const failed = client.get('/accounts').catch((err: Error) => err.message);
      await vi.waitFor(() => expect(answer).not.toBe(undefined));
      client.adoptApiKey('new-key');
      answer?.(jsonResponse({ detail: 'Invalid API key' }, 401));
      expect(await failed).toBe('Unauthorized');
      expect(seen).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('auth-required', seen);
      localStorage.removeItem('api_key');
    }
  });

  it('fails with the time-out text when the sidecar does not answer', async () => {
    vi.useFakeTimers();
    try {
      installFakeFetch(hangingResponse);
      const failed = client.get('/summary?account=A', { timeoutMs: 1500 }).catch((err: Error) => err.message);
      await vi.advanceTimersByTimeAsync(1500);
      expect(await failed).toBe('API /summary?account=A timed out after 1500ms');
    } finally {
      vi.useRealTimers();
    }
  });

  it('waits 30000 ms by default', async () => {
    vi.useFakeTimers();
    try {
      installFakeFetch(hangingResponse);
      let message: string | null = null;
      void client.get('/accounts').catch((err: Error) => (message = err.message));
      await vi.advanceTimersByTimeAsync(29999);
      expect(message).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(message).toBe('API /accounts timed out after 30000ms');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { name: 'an answer', respond: () => jsonResponse([]) },
    { name: 'an error status', respond: () => jsonResponse({}, 500) },
    { name: 'a network failure', respond: () => Promise.reject(new TypeError('Failed to fetch')) },
  ])('clears its timer after $name', async ({ respond }) => {
    vi.useFakeTimers();
    try {
      installFakeFetch(respond);
      await client.get('/accounts').catch(() => {});
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('passes other network failures on unchanged', async () => {
    installFakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(client.get('/accounts')).rejects.toThrow(new TypeError('Failed to fetch'));
  });
});

describe('request shape', () => {
  it('sends the key header, and the JSON type only with a body', async () => {
    window.__ORVELL_API_KEY__ = 'k-1';
    const { requests } = installFakeFetch();
    await client.get('/accounts');
    await client.postJson('/books', { name: 'Wheel' });
    await client.delete('/books/3');
    await client.delete('/books/3/trades', { trade_ids: [1] });
    expect(requests.map((r) => [r.method, r.headers['x-api-key'], r.headers['content-type'] ?? null, r.body])).toEqual([
      ['GET', 'k-1', null, undefined],
      ['POST', 'k-1', 'application/json', { name: 'Wheel' }],
      ['DELETE', 'k-1', null, undefined],
      ['DELETE', 'k-1', 'application/json', { trade_ids: [1] }],
    ]);
  });

  it.each([
    { name: 'the injected key wins', injected: 'inj', stored: 'sto', sent: 'inj' },
    { name: 'an empty injected key falls back to the stored one', injected: '', stored: 'sto', sent: 'sto' },
    { name: 'neither: an empty header', injected: undefined, stored: null, sent: '' },
  ])('key: $name', async ({ injected, stored, sent }) => {
    if (injected !== undefined) window.__ORVELL_API_KEY__ = injected;
    if (stored !== null) localStorage.setItem('api_key', stored);
    const { requests } = installFakeFetch();
    await client.get('/accounts');
    expect(requests[0]?.headers['x-api-key']).toBe(sent);
  });

  it('reads the key anew for every request', async () => {
    const { requests } = installFakeFetch();
    localStorage.setItem('api_key', 'first');
    await client.get('/a');
    localStorage.setItem('api_key', 'second');
    await client.get('/a');
    expect(requests.map((r) => r.headers['x-api-key'])).toEqual(['first', 'second']);
  });

  it('returns the parsed answer, and null for an empty body', async () => {
    installFakeFetch((req) => (req.url.endsWith('/empty') ? new Response('', { status: 200 }) : jsonResponse({ n: 1 })));
    expect(await client.get('/x')).toEqual({ n: 1 });
    expect(await client.get('/empty')).toBeNull();
  });
});

describe('API base', () => {
  afterEach(() => {
    vi.resetModules();
  });

  it.each([
    { name: 'no port global: the relative /api', port: undefined, base: '/api' },
    { name: 'an empty port global: the relative /api', port: '', base: '/api' },
    { name: 'a port: the loopback address', port: 51234, base: 'http://127.0.0.1:51234/api' },
  ])('$name', async ({ port, base }) => {
    if (port !== undefined) window.__ORVELL_API_PORT__ = port;
    vi.resetModules();
    const fresh = await import('./client');
    expect(fresh.API_BASE).toBe(base);
    const { requests } = installFakeFetch();
    await fresh.get('/accounts');
    expect(requests[0]?.url).toBe(`${base}/accounts`);
  });
});

describe('validateKey', () => {
  it.each([
    { name: 'a 200 is valid', respond: () => jsonResponse([]), valid: true },
    { name: 'a 500 is still a valid key', respond: () => jsonResponse({}, 500), valid: true },
    { name: 'a 401 is invalid', respond: () => jsonResponse({ detail: 'x' }, 401), valid: false },
    { name: 'no answer is invalid', respond: () => Promise.reject(new TypeError('Failed to fetch')), valid: false },
  ])('$name', async ({ respond, valid }) => {
    localStorage.setItem('api_key', 'stored-key');
    const { requests } = installFakeFetch(respond);
    expect(await client.validateKey('candidate')).toBe(valid);
    expect(requests[0]?.url).toBe('/api/accounts');
    expect(requests[0]?.headers['x-api-key']).toBe('candidate');
  });

  it('does not signal auth-required for a wrong candidate', async () => {
    installFakeFetch(() => jsonResponse({}, 401));
    const seen = vi.fn();
    window.addEventListener('auth-required', seen);
    try {
      await client.validateKey('bad');
      expect(seen).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('auth-required', seen);
    }
  });
});

import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeFetch, jsonResponse, type RecordedRequest } from '../../test/fakeFetch';
import { AssistantStatusProvider, useAssistantStatus } from './AssistantStatusContext';

let seen = false;
function Probe() {
  seen = useAssistantStatus().hasTamsel;
  return null;
}

const mount = () =>
  render(
    <AssistantStatusProvider>
      <Probe />
    </AssistantStatusProvider>,
  );

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

const credentialEvent = (name: string, key: string) => act(() => void window.dispatchEvent(new CustomEvent(name, { detail: { key } })));

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('assistant availability', () => {
  it('waits 250, 500, 1000, 2000, 3000 and then 5000 ms between failed attempts', async () => {
    const times: number[] = [];
    const start = Date.now();
    let fail = 8;
    installFakeFetch(() => {
      times.push(Date.now() - start);
      if (fail-- > 0) return Promise.reject(new TypeError('Failed to fetch'));
      return jsonResponse({ ANTHROPIC_API_KEY: true, TRADIER_TOKEN: false });
    });
    mount();
    await act(async () => void (await vi.advanceTimersByTimeAsync(30000)));
    const gaps = times.slice(1).map((t, i) => t - times[i]!);
    expect(gaps).toEqual([250, 500, 1000, 2000, 3000, 5000, 5000, 5000]);
    expect(seen).toBe(true);
    // Nothing more is asked after a success.
    await act(async () => void (await vi.advanceTimersByTimeAsync(60000)));
    expect(times).toHaveLength(9);
  });

  it('counts an answer outside 2xx as a failure and asks with the key, without the client', async () => {
    window.__ORVELL_API_KEY__ = 'k1';
    let calls = 0;
    const { requests } = installFakeFetch(() => (++calls === 1 ? jsonResponse({ detail: 'starting' }, 503) : jsonResponse({ ANTHROPIC_API_KEY: true })));
    mount();
    await flush();
    expect(seen).toBe(false);
    await act(async () => void (await vi.advanceTimersByTimeAsync(250)));
    expect(seen).toBe(true);
    expect(requests.map((r: RecordedRequest) => [r.url, r.headers['x-api-key'], r.signal])).toEqual([
      ['/api/credentials/status', 'k1', null],
      ['/api/credentials/status', 'k1', null],
    ]);
  });

  it.each([
    { flags: { ANTHROPIC_API_KEY: false }, expected: false },
    { flags: { ANTHROPIC_API_KEY: 1 }, expected: true },
    { flags: {}, expected: false },
  ])('reads the flag $flags as $expected', async ({ flags, expected }) => {
    installFakeFetch(() => jsonResponse(flags));
    mount();
    await flush();
    expect(seen).toBe(expected);
  });

  it('follows the Anthropic key being saved and removed, and ignores other keys', async () => {
    installFakeFetch(() => jsonResponse({ ANTHROPIC_API_KEY: false }));
    mount();
    await flush();
    credentialEvent('tamsel:credential-saved', 'TRADIER_TOKEN');
    expect(seen).toBe(false);
    credentialEvent('tamsel:credential-saved', 'ANTHROPIC_API_KEY');
    expect(seen).toBe(true);
    credentialEvent('tamsel:credential-removed', 'FINNHUB_API_KEY');
    expect(seen).toBe(true);
    credentialEvent('tamsel:credential-removed', 'ANTHROPIC_API_KEY');
    expect(seen).toBe(false);
  });

  it('stops retrying at unmount', async () => {
    const { requests } = installFakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    const { unmount } = mount();
    await flush();
    unmount();
    await act(async () => void (await vi.advanceTimersByTimeAsync(20000)));
    expect(requests).toHaveLength(1);
  });
});

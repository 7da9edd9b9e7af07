// The desktop shell, faked: an event bus that reaches this window like the real one, and a
// way to deliver events as if another window had sent them.
import { vi } from 'vitest';
import type { HostBridge } from '../host';

export function installFakeHost(label = 'main') {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const emitted: Array<{ event: string; payload: unknown }> = [];
  const deliver = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const host: HostBridge = {
    label,
    invoke: vi.fn(async () => null),
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      // The real toolkit hands the unlisten function back asynchronously.
      return Promise.resolve(() => set.delete(handler));
    },
    emit: (event, payload) => {
      emitted.push({ event, payload });
      deliver(event, payload);
    },
  };
  window.__TAMSEL_HOST__ = host;
  return { host, emitted, deliver, listenerCount: (event: string) => listeners.get(event)?.size ?? 0 };
}

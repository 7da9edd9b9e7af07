// Several windows of the desktop program in one test document: each window has its own host
// bridge with its own label, and an event that any of them emits reaches the listeners of
// every window, as the shell's bus does. While a window's listener runs, and while the test
// acts `within` a window, the page's host lookup sees that window's bridge, so its label and
// its own emits are that window's.
import { vi } from 'vitest';
import type { HostBridge } from '../host';

type Handler = (payload: unknown) => void;

export interface FakeWindow {
  label: string;
  host: HostBridge;
  /** Runs `fn` as code of this window. */
  within<T>(fn: () => T): T;
  listenerCount(event: string): number;
}

export interface EmittedEvent {
  from: string;
  event: string;
  payload: unknown;
}

export function createHostBus() {
  const windows = new Map<string, FakeWindow & { listeners: Map<string, Set<Handler>> }>();
  const emitted: EmittedEvent[] = [];

  const within = <T>(host: HostBridge, fn: () => T): T => {
    const previous = window.__TAMSEL_HOST__;
    window.__TAMSEL_HOST__ = host;
    try {
      return fn();
    } finally {
      if (previous === undefined) delete window.__TAMSEL_HOST__;
      else window.__TAMSEL_HOST__ = previous;
    }
  };

  /** Delivers to every window, each listener as code of its own window. */
  const deliver = (event: string, payload: unknown) => {
    for (const w of [...windows.values()]) {
      for (const handler of [...(w.listeners.get(event) ?? [])]) w.within(() => handler(payload));
    }
  };

  function open(label: string, invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>): FakeWindow {
    const listeners = new Map<string, Set<Handler>>();
    const host: HostBridge = {
      label,
      invoke: vi.fn(invoke ?? (async () => null)),
      listen: (event, handler) => {
        const set = listeners.get(event) ?? new Set<Handler>();
        listeners.set(event, set);
        // A wrapper per call, so that each listen is undone by its own unlisten.
        const entry: Handler = (payload) => handler(payload);
        set.add(entry);
        return Promise.resolve(() => {
          set.delete(entry);
        });
      },
      emit: (event, payload) => {
        emitted.push({ from: label, event, payload: payload ?? null });
        deliver(event, payload ?? null);
      },
    };
    const w = {
      label,
      host,
      listeners,
      within: <T>(fn: () => T) => within(host, fn),
      listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    };
    windows.set(label, w);
    return w;
  }

  return {
    open,
    /** The window is gone: its listeners hear nothing more. */
    close(label: string) {
      windows.delete(label);
    },
    labels: () => [...windows.keys()],
    emitted,
    /** Events the given window sent. */
    sentBy: (label: string, event: string) => emitted.filter((e) => e.from === label && e.event === event).map((e) => e.payload),
    /** An event from the shell itself, to every window. */
    shellEmit: deliver,
  };
}

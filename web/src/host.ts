/**
 * The page's single interface to the desktop shell.
 *
 * The shell injects one object as `window.__TAMSEL_HOST__` before the page loads (an
 * initialization script of every window). Its shape:
 *
 *   interface HostBridge {
 *     // This window's label: "main", or "popout-<route>" for a popout window.
 *     readonly label: string;
 *     // Runs a command of the shell's command bridge (`open_popout`, `store_api_key`,
 *     // `log_frontend_error`, `plugin:window|get_all_windows`, ...). Resolves with the
 *     // command's answer; rejects with its error text.
 *     invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
 *     // Subscribes to a host event or a cross-window event; the handler gets the payload.
 *     // Returns the unlisten function, directly or as a promise of it.
 *     listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
 *     // Sends an event to every window (this one included).
 *     emit(event: string, payload?: unknown): void | Promise<void>;
 *   }
 *
 * Without a shell (a plain browser, a development server, tests) the page still runs:
 * the label is "main", `invoke` rejects with a clear error, `listen` and `emit` do nothing.
 * The bridge is looked up on every call, so a test or a late injection can install it.
 */

export interface HostBridge {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  emit(event: string, payload?: unknown): void | Promise<void>;
}

declare global {
  interface Window {
    __TAMSEL_HOST__?: HostBridge;
  }
}

export type Unlisten = () => void;

function bridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TAMSEL_HOST__;
}

/** True when the page runs inside the desktop program. */
export function hasHost(): boolean {
  return bridge() !== undefined;
}

/** This window's label; "main" when the shell gives none or reading it fails. */
export function windowLabel(): string {
  try {
    const label = bridge()?.label;
    return typeof label === 'string' && label !== '' ? label : 'main';
  } catch {
    return 'main';
  }
}

/** A popout window's label begins with "popout-". */
export function isPopoutWindow(): boolean {
  return windowLabel().startsWith('popout-');
}

/** Runs a shell command; rejects when there is no shell. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const host = bridge();
  if (!host) {
    return Promise.reject(new Error(`Desktop shell not available (command "${command}")`));
  }
  try {
    // The bridge's answers are JSON from the shell; the caller names the shape it expects.
    return host.invoke(command, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err instanceof Error ? err : new Error(String(err)));
  }
}

/**
 * Subscribes to an event. The returned function unsubscribes at once, also when the
 * shell hands back its unlisten function only later (it is then called on arrival).
 */
export function listen(event: string, handler: (payload: unknown) => void): Unlisten {
  const host = bridge();
  if (!host) return () => {};
  let stopped = false;
  let unlisten: Unlisten | null = null;
  const settle = (fn: Unlisten) => {
    if (stopped) fn();
    else unlisten = fn;
  };
  try {
    const result = host.listen(event, (payload) => {
      if (!stopped) handler(payload);
    });
    if (typeof result === 'function') settle(result);
    else
      Promise.resolve(result).then(settle, (err: unknown) => {
        console.warn(`listen(${event}) failed`, err);
      });
  } catch (err) {
    console.warn(`listen(${event}) failed`, err);
  }
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
}

/** Sends an event to every window; failures are logged and otherwise ignored. */
export function emit(event: string, payload?: unknown): void {
  const host = bridge();
  if (!host) return;
  try {
    Promise.resolve(host.emit(event, payload)).catch((err: unknown) => {
      console.warn(`emit(${event}) failed`, err);
    });
  } catch (err) {
    console.warn(`emit(${event}) failed`, err);
  }
}

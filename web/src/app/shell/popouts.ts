// Popout windows: opening (a toggle, the shell closes an open one) and the set of open ones.

import { useEffect, useState } from 'react';
import { invoke, listen } from '../../host';
import { popoutLabelOf, popoutRouteOf } from './windowKind';

export const POPOUTS_CHANGED_EVENT = 'popouts-changed';

/** Opens the popout that shows `route`, or closes it when it is open. Failures go to the console. */
export function openPopoutWindow(route: string, title: string): void {
  invoke('open_popout', { label: popoutLabelOf(route), title }).catch((err: unknown) => {
    console.error('open_popout failed', err);
  });
}

/** The routes of the open popouts in the toolkit's window list (labels, or objects with a label). */
export function popoutRoutesOf(windows: unknown): Set<string> {
  const routes = new Set<string>();
  if (!Array.isArray(windows)) return routes;
  for (const w of windows) {
    const label = typeof w === 'string' ? w : (w as { label?: unknown } | null)?.label;
    if (typeof label !== 'string') continue;
    const route = popoutRouteOf(label);
    if (route !== null) routes.add(route);
  }
  return routes;
}

async function fetchOpenPopouts(): Promise<Set<string>> {
  try {
    return popoutRoutesOf(await invoke('plugin:window|get_all_windows'));
  } catch {
    return new Set();
  }
}

/** The routes of the open popouts, asked again whenever the shell says popouts changed. */
export function useOpenPopouts(): Set<string> {
  const [routes, setRoutes] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    let live = true;
    // Answers can overtake each other; only the newest counts.
    let generation = 0;
    const refresh = () => {
      const mine = ++generation;
      void fetchOpenPopouts().then((next) => {
        if (live && mine === generation) setRoutes(next);
      });
    };
    refresh();
    const stop = listen(POPOUTS_CHANGED_EVENT, refresh);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return routes;
}

// Which kind of window the page runs in, told by the shell's window label.

import { windowLabel } from '../../host';

const POPOUT_PREFIX = 'popout-';

/** The route a popout shows: "/" + the label without "popout-"; null outside popouts. */
export function popoutRouteOf(label: string): string | null {
  return label.startsWith(POPOUT_PREFIX) ? `/${label.slice(POPOUT_PREFIX.length)}` : null;
}

/** The label of the popout that shows `route` ("/positions" -> "popout-positions"). */
export function popoutLabelOf(route: string): string {
  return POPOUT_PREFIX + route.replace(/^\//, '');
}

/** This window's popout route; null in the main window. */
export function ownPopoutRoute(): string | null {
  return popoutRouteOf(windowLabel());
}

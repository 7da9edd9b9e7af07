// The page zoom: a factor in [0.5, 1.5] on the root element, shared by all windows through
// local storage (each applies the stored value when its page starts).

export const ZOOM_STORAGE_KEY = 'tamsel_zoom';
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 1.5;

export type ZoomAction = 'in' | 'out' | 'reset';

export function clampZoom(value: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, value));
}

/** A zoom written as text: 1 when missing, blank or not a number. */
export function parseZoom(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) ? n : 1;
}

/** One step of the zoom keys and menu items: ±0.1 rounded to one decimal, or back to 1. */
export function stepZoom(current: number, action: ZoomAction): number {
  if (action === 'reset') return 1;
  const next = current + (action === 'in' ? 0.1 : -0.1);
  return clampZoom(Math.round(next * 10) / 10);
}

/** Ctrl with the wheel zooms smoothly: not rounded, only clamped. */
export function wheelZoom(current: number, deltaY: number): number {
  return clampZoom(current - deltaY / 400);
}

interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey?: boolean;
}

/**
 * The zoom key of a key press, or null. Cmd always counts; Ctrl counts where `ctrlCounts`
 * (Linux and Windows, where the Super key belongs to the desktop).
 */
export function zoomActionOfKey(e: KeyLike, ctrlCounts: boolean): ZoomAction | null {
  if (!(e.metaKey || (ctrlCounts && e.ctrlKey)) || e.altKey) return null;
  switch (e.key) {
    case '=':
    case '+':
      return 'in';
    case '-':
      return 'out';
    case '0':
      return 'reset';
    default:
      return null;
  }
}

/** The zoom in force, read back from the root element: 1 when unset or not a number. */
export function currentZoom(root: HTMLElement = document.documentElement): number {
  const n = parseZoom(root.style.zoom);
  return n > 0 ? n : 1;
}

/** Clamps, applies to the root element and stores the applied value. */
export function applyZoom(value: number, root: HTMLElement = document.documentElement): number {
  const zoom = clampZoom(Number.isFinite(value) ? value : 1);
  root.style.zoom = String(zoom);
  try {
    localStorage.setItem(ZOOM_STORAGE_KEY, String(zoom));
  } catch {
    // The zoom still applies in this window.
  }
  return zoom;
}

export function readStoredZoom(): number {
  try {
    return parseZoom(localStorage.getItem(ZOOM_STORAGE_KEY));
  } catch {
    return 1;
  }
}

/** macOS has the Cmd key for zooming; elsewhere Ctrl serves. */
export function isMacPlatform(): boolean {
  const platform =
    (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform ?? navigator.platform ?? '';
  return /mac|iphone|ipad/i.test(platform);
}

import { useLayoutEffect } from 'react';
import { listen } from '../../host';
import { applyZoom, currentZoom, isMacPlatform, readStoredZoom, stepZoom, wheelZoom, zoomActionOfKey } from './zoom';

/** Applies the stored zoom and wires the zoom keys, Ctrl+wheel and the Zoom menu items. */
export function useZoom(): void {
  // A layout effect, so that the first frame is already drawn at the stored zoom.
  useLayoutEffect(() => {
    applyZoom(readStoredZoom());
    const ctrlCounts = !isMacPlatform();
    const onKey = (e: KeyboardEvent) => {
      const action = zoomActionOfKey(e, ctrlCounts);
      if (action === null) return;
      e.preventDefault();
      applyZoom(stepZoom(currentZoom(), action));
    };
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      applyZoom(wheelZoom(currentZoom(), e.deltaY));
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: false });
    const stopIn = listen('menu-zoom-in', () => applyZoom(stepZoom(currentZoom(), 'in')));
    const stopOut = listen('menu-zoom-out', () => applyZoom(stepZoom(currentZoom(), 'out')));
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
      stopIn();
      stopOut();
    };
  }, []);
}

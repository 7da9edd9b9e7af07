import { useEffect, useRef, type RefObject } from 'react';

/** While `active`, a mouse press outside every one of `inside` calls `onOutside`. */
export function usePressOutside(
  active: boolean,
  inside: ReadonlyArray<RefObject<Element | null>>,
  onOutside: () => void,
): void {
  const latest = useRef({ inside, onOutside });
  useEffect(() => {
    latest.current = { inside, onOutside };
  });
  useEffect(() => {
    if (!active) return;
    const onDown = (e: globalThis.MouseEvent) => {
      const t = e.target;
      if (!(t instanceof Node)) return;
      if (latest.current.inside.some((r) => r.current?.contains(t))) return;
      latest.current.onOutside();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [active]);
}

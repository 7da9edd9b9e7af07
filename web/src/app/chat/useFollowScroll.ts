import { useLayoutEffect, useRef, type DependencyList } from 'react';

/** Scrolled this close to the end, the list follows new text. */
export const FOLLOW_WITHIN_PX = 80;

/**
 * Keeps a message list at its end after each change of `deps` while the user was within
 * FOLLOW_WITHIN_PX of the end; give the ref and the scroll handler to the list.
 */
export function useFollowScroll<T extends HTMLElement>(deps: DependencyList) {
  const listRef = useRef<T>(null);
  const nearEnd = useRef(true);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list && nearEnd.current) list.scrollTop = list.scrollHeight;
    // The caller names what changes the list.
  }, deps);
  const onScroll = () => {
    const list = listRef.current;
    if (list) nearEnd.current = list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_WITHIN_PX;
  };
  return { listRef, onScroll };
}

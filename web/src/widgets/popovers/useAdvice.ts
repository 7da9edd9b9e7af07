import { useEffect, useRef, useState } from 'react';
import { fetchAiKeyFlag } from './parts';

export type Advice<T> = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; data: T };

/**
 * The AI-key flag and, when `load` is given, one piece of advice, both fetched anew each time
 * the popover opens or `key` changes. A failed request becomes `failedText`.
 */
export function useAdvice<T>(key: unknown, load: (() => Promise<T>) | null, failedText: string) {
  const [aiKey, setAiKey] = useState(false);
  const [advice, setAdvice] = useState<Advice<T>>({ state: 'loading' });
  // The request follows `key`; a new closure on each render asks for the same thing.
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    let live = true;
    setAdvice({ state: 'loading' });
    void fetchAiKeyFlag().then((flag) => {
      if (live) setAiKey(flag);
    });
    const current = loadRef.current;
    if (current) {
      current().then(
        (data) => {
          if (live) setAdvice({ state: 'ready', data });
        },
        () => {
          if (live) setAdvice({ state: 'failed', error: failedText });
        },
      );
    }
    return () => {
      live = false;
    };
  }, [key, failedText]);

  return { aiKey, advice };
}

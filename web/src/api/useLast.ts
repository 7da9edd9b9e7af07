import { useRef } from 'react';

/** The last answer that was not null: a view keeps showing it while a new one loads under other inputs. */
export function useLast<T>(value: T | null): T | null {
  const last = useRef<T | null>(null);
  if (value !== null) last.current = value;
  return last.current;
}

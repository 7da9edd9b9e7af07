// The open report: its file name (kept across visits), and its content as loaded.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';

export const SELECTED_REPORT_KEY = 'reports:selected';
export const LOAD_FAILED_TEXT = 'Failed to load report.';

function storedSelection(): string | null {
  try {
    const v = localStorage.getItem(SELECTED_REPORT_KEY);
    return v && v !== '' ? v : null;
  } catch {
    return null;
  }
}

function store(filename: string | null): void {
  try {
    if (filename === null) localStorage.removeItem(SELECTED_REPORT_KEY);
    else localStorage.setItem(SELECTED_REPORT_KEY, filename);
  } catch {
    // Storage refused: the choice lasts this visit.
  }
}

export interface OpenReport {
  selected: string | null;
  /** Null while it loads. */
  content: string | null;
  /** Opens a report, or closes it when it is the open one. */
  toggle: (filename: string) => void;
  close: () => void;
}

const contentOf = (answer: unknown): string => {
  const c = answer !== null && typeof answer === 'object' ? (answer as { content?: unknown }).content : undefined;
  if (typeof c !== 'string') throw new Error('no content');
  return c;
};

export function useOpenReport(): OpenReport {
  const [selected, setSelected] = useState<string | null>(storedSelection);
  const [content, setContent] = useState<string | null>(null);
  // Only the answer for the report open now is shown.
  const current = useRef<string | null>(selected);

  const load = useCallback((filename: string, onFail: () => void) => {
    setContent(null);
    api.reportContent(filename).then(
      (answer) => {
        if (current.current !== filename) return;
        try {
          setContent(contentOf(answer));
        } catch {
          onFail();
        }
      },
      () => {
        if (current.current === filename) onFail();
      },
    );
  }, []);

  const close = useCallback(() => {
    current.current = null;
    store(null);
    setSelected(null);
    setContent(null);
  }, []);

  // A stored report that cannot be loaded any more is forgotten.
  useEffect(() => {
    const first = current.current;
    if (first !== null) load(first, close);
  }, [load, close]);

  const toggle = useCallback(
    (filename: string) => {
      if (current.current === filename) {
        close();
        return;
      }
      current.current = filename;
      store(filename);
      setSelected(filename);
      load(filename, () => setContent(LOAD_FAILED_TEXT));
    },
    [load, close],
  );

  return { selected, content, toggle, close };
}

// The frame of a long run's progress dialog: a dark backdrop, the box with a status dot, the
// title, the elapsed time and "×", and the log box that follows the run's last lines.

import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { formatElapsed } from '../../lib/format';

// Not taken from the Markdown view: the screens' dialogs do not load the Markdown renderer.
const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

/** The quiet buttons of the dialog's footer (Hide, Stop). */
export const RUN_DIALOG_BUTTON_STYLE: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 5,
  padding: '4px 12px',
  fontSize: 11,
  cursor: 'pointer',
};

export interface RunDialogProps {
  title: string;
  width: number;
  running: boolean;
  elapsed: number;
  /** The dot glows while the run goes on. */
  glow?: boolean;
  /** The backdrop and "×" call it; the run goes on. */
  onClose: () => void;
  testId?: string;
  children: ReactNode;
}

export function RunDialog({ title, width, running, elapsed, glow = false, onClose, testId, children }: RunDialogProps) {
  return (
    <div
      data-testid={testId}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{ position: 'fixed', inset: 0, zIndex: 3000, background: 'rgba(0, 0, 0, 0.72)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{
          width,
          maxWidth: '95vw',
          maxHeight: '95vh',
          overflowY: 'auto',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border-muted)',
          borderRadius: 10,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
          color: 'var(--text-body)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 16px 10px' }}>
          <span
            aria-hidden="true"
            style={{
              width: 9,
              height: 9,
              borderRadius: '50%',
              flexShrink: 0,
              background: running ? 'var(--color-positive)' : 'var(--text-faint)',
              boxShadow: running && glow ? '0 0 8px var(--color-positive)' : undefined,
              animation: running ? 'pulse 1.4s ease-in-out infinite' : undefined,
            }}
          />
          <h2 style={{ margin: 0, flex: 1, minWidth: 0, fontSize: 14, fontWeight: 600, color: 'var(--text-primary)' }}>{title}</h2>
          <span style={{ fontSize: 11, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>{formatElapsed(elapsed)} elapsed</span>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            style={{ background: 'transparent', border: 'none', color: 'var(--text-dim)', fontSize: 18, lineHeight: 1, cursor: 'pointer' }}
          >
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export interface RunLogBoxProps {
  /** The lines shown, oldest first. */
  lines: readonly string[];
  height: number;
  colorOf: (line: string) => string;
  testId?: string;
}

/** The run's last lines in a monospace box that scrolls to its end when lines arrive. */
export function RunLogBox({ lines, height, colorOf, testId }: RunLogBoxProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  // New lines, not every tick of the elapsed time, move the box.
  const text = lines.join('\n');
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    if (typeof box.scrollTo === 'function') box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    else box.scrollTop = box.scrollHeight;
  }, [text]);
  return (
    <div
      ref={boxRef}
      data-testid={testId}
      style={{
        margin: '0 16px',
        height,
        overflowY: 'auto',
        background: 'var(--bg-base)',
        border: '1px solid var(--border)',
        borderRadius: 6,
        padding: '8px 10px',
        fontFamily: MONO,
        fontSize: 11,
        lineHeight: 1.5,
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
      }}
    >
      {lines.length === 0 ? (
        <div style={{ color: 'var(--text-dim)' }}>Waiting for output…</div>
      ) : (
        lines.map((line, i) => (
          <div key={i} style={{ color: colorOf(line) }}>
            {line === '' ? '\u00a0' : line}
          </div>
        ))
      )}
    </div>
  );
}

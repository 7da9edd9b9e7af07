// Pieces of a table page's toolbar.

import type { CSSProperties } from 'react';

export const toolbarStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '10px 24px',
  borderBottom: '1px solid var(--border)',
  background: 'var(--bg-base)',
};

/** The toolbar's controls: right-aligned, wrapping onto more lines in a narrow window. */
export const toolbarControlsStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'flex-end',
  flexWrap: 'wrap',
  rowGap: 6,
  columnGap: 4,
  flex: 1,
  minWidth: 0,
};

export function ToolbarCaption({ text }: { text: string }) {
  return (
    <span style={{ marginLeft: 5, fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>
      {text}
    </span>
  );
}

export function ToolbarDivider() {
  return <span aria-hidden="true" style={{ width: 1, height: 18, margin: '0 3px', background: 'var(--border-muted)' }} />;
}

export const toolbarButtonStyle: CSSProperties = {
  padding: '4px 10px',
  borderRadius: 6,
  border: '1px solid var(--border-muted)',
  background: 'var(--bg-surface)',
  color: 'var(--text-body)',
  fontSize: 11,
  fontWeight: 600,
  whiteSpace: 'nowrap',
  cursor: 'pointer',
};

/** The selection-mode toggle: "☐ Select", or "☑ Selecting" while on. */
export function SelectModeButton({ on, onToggle, title }: { on: boolean; onToggle: () => void; title: string }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      title={on ? 'Exit selection mode' : title}
      onClick={onToggle}
      style={{
        ...toolbarButtonStyle,
        borderColor: on ? 'var(--accent)' : 'var(--border-muted)',
        color: on ? 'var(--accent-lit)' : 'var(--text-body)',
      }}
    >
      {on ? '☑' : '☐'} {on ? 'Selecting' : 'Select'}
    </button>
  );
}

/** The page's name as its heading, for assistive technology: the toolbar stands where a title would. */
export function HiddenTitle({ text }: { text: string }) {
  return (
    <h1 style={{ position: 'absolute', width: 1, height: 1, margin: -1, padding: 0, overflow: 'hidden', clip: 'rect(0 0 0 0)', whiteSpace: 'nowrap', border: 0 }}>
      {text}
    </h1>
  );
}

// Pieces the three position popovers share.

import type { ReactNode } from 'react';
import { api } from '../../api/api';
import { tint } from '../../lib/format';

export const AI_KEY_NOTE = 'Connect Anthropic in Settings to use Ask Intelligence.';

/** Whether an Anthropic key is stored; false when the status cannot be read. */
export async function fetchAiKeyFlag(): Promise<boolean> {
  try {
    const status = await api.credentialsStatus<Record<string, unknown> | null>();
    return status?.ANTHROPIC_API_KEY === true;
  } catch {
    return false;
  }
}

export function Note({ children }: { children: ReactNode }) {
  return <div style={{ marginTop: 8, fontSize: 11, color: 'var(--text-muted)', lineHeight: 1.45 }}>{children}</div>;
}

export function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div style={{ flex: 1, minWidth: 0, padding: '7px 9px', borderRadius: 6, background: 'rgba(255, 255, 255, 0.04)', border: '1px solid var(--popover-border)' }}>
      <div style={{ fontSize: 10, letterSpacing: '0.07em', textTransform: 'uppercase', color: 'var(--text-dim)' }}>{label}</div>
      <div style={{ marginTop: 3, fontSize: 13, fontWeight: 700, color: 'var(--text-primary)', whiteSpace: 'nowrap' }}>{value}</div>
    </div>
  );
}

export function Tiles({ children }: { children: ReactNode }) {
  return <div style={{ display: 'flex', gap: 6 }}>{children}</div>;
}

export function AskButton({
  label,
  enabledTitle,
  aiKey,
  onClick,
  full,
}: {
  label: string;
  enabledTitle: string;
  aiKey: boolean;
  onClick: () => void;
  full?: boolean;
}) {
  return (
    <button
      type="button"
      disabled={!aiKey}
      title={aiKey ? enabledTitle : 'Connect Anthropic in Settings'}
      onClick={onClick}
      style={{
        width: full ? '100%' : undefined,
        marginTop: full ? 10 : 0,
        padding: full ? '7px 10px' : '3px 8px',
        borderRadius: 5,
        border: `1px solid ${tint('var(--accent)', 45)}`,
        background: tint('var(--accent)', 18),
        color: 'var(--accent-lit)',
        fontSize: 11,
        fontWeight: 600,
        whiteSpace: 'nowrap',
        cursor: aiKey ? 'pointer' : 'not-allowed',
        opacity: aiKey ? 1 : 0.45,
      }}
    >
      {label}
    </button>
  );
}

/** A loading or error line, or a text in a tinted box. */
export function Message({ children, color }: { children: ReactNode; color?: string }) {
  if (!color) return <div style={{ padding: '6px 0', color: 'var(--text-muted)' }}>{children}</div>;
  return (
    <div style={{ padding: '8px 10px', borderRadius: 6, background: tint(color, 12), border: `1px solid ${tint(color, 35)}`, color: 'var(--text-body)', lineHeight: 1.45 }}>
      {children}
    </div>
  );
}

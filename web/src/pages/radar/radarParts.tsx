// Small pieces the Radar's result tables share.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { emitIntelAnalyze } from '../../app/shell/intelAnalyze';
import { isPopoutWindow } from '../../host';
import { readCssVar, withAlpha } from '../../lib/cssVar';
import { tint } from '../../lib/format';
import { floatingSurfaceStyle, useDismiss } from '../../widgets/popovers/surface';
import { isUserList, type Watchlist } from './watchlists';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The theme colour of a score (a six-digit hex value, so badges can append alpha digits). */
export function radarScoreColor(score: number | null | undefined): string {
  if (!isNum(score)) return readCssVar('--text-dim');
  if (score >= 8) return readCssVar('--color-positive');
  if (score >= 6) return readCssVar('--color-warning');
  return readCssVar('--color-negative');
}

export function ScoreBadge({ score, borderAlpha = '40' }: { score: number | null | undefined; borderAlpha?: string }) {
  if (!isNum(score)) return <span style={{ color: 'var(--text-faint)' }}>—</span>;
  const color = radarScoreColor(score);
  return (
    <span
      style={{
        display: 'inline-block',
        minWidth: 30,
        textAlign: 'center',
        padding: '1px 6px',
        borderRadius: 4,
        fontSize: 11,
        fontWeight: 700,
        color,
        background: withAlpha(color, '18'),
        border: `1px solid ${withAlpha(color, borderAlpha)}`,
      }}
    >
      {score.toFixed(1)}
    </span>
  );
}

export function CriterionCheck({ label, value }: { label: string; value: unknown }) {
  const [mark, color] = value === 1 || value === true ? ['✓', 'var(--color-positive)'] : value === 0 || value === false ? ['✗', 'var(--color-negative)'] : ['?', 'var(--text-dim)'];
  return (
    <div style={{ display: 'flex', gap: 6, fontSize: 11, color: 'var(--text-body)', lineHeight: 1.7 }}>
      <span style={{ color, width: 10, fontWeight: 700 }}>{mark}</span>
      {label}
    </div>
  );
}

export function DayChangeCell({ pct }: { pct: number | null | undefined }) {
  if (!isNum(pct)) return <span style={{ color: 'var(--text-faint)' }}>—</span>;
  const down = pct < 0;
  return (
    <span style={{ color: down ? 'var(--color-negative)' : 'var(--color-positive)' }}>
      {down ? '▼' : '▲'} {Math.abs(pct).toFixed(2)}%
    </span>
  );
}

export type CopyToList = (listId: number, symbol: string) => Promise<void>;

const smallButton: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 4,
  padding: '2px 8px',
  fontSize: 11,
  cursor: 'pointer',
  whiteSpace: 'nowrap',
};

export function AnalyzeButton({ symbol, onAnalyze }: { symbol: string; onAnalyze: (symbol: string) => void }) {
  return (
    <button type="button" title={`Analyze ${symbol} on Intel page`} style={smallButton} onClick={() => onAnalyze(symbol)}>
      Analyze
    </button>
  );
}

/** A menu 4 px below its button, right-aligned with it; a press outside `inside` closes it. */
function DropMenu({ inside, onClose, style, children }: { inside: RefObject<HTMLElement | null>; onClose: () => void; style: CSSProperties; children: ReactNode }) {
  useDismiss([inside], onClose);
  return (
    <div role="menu" style={{ ...floatingSurfaceStyle, position: 'absolute', right: 0, top: 'calc(100% + 4px)', zIndex: 20, borderRadius: 6, ...style }}>
      {children}
    </div>
  );
}

/** The one row of a table with nothing to show. */
export function EmptyRow({ colSpan, text }: { colSpan: number; text: string }) {
  return (
    <tr>
      <td colSpan={colSpan} style={{ padding: '18px 10px', color: 'var(--text-muted)', textAlign: 'center', borderBottom: '1px solid var(--td-border)' }}>
        {text}
      </td>
    </tr>
  );
}

/** The header row of a sub-table. */
export function SubHeader({ labels, cellStyle }: { labels: readonly string[]; cellStyle: CSSProperties }) {
  return (
    <thead>
      <tr>
        {labels.map((h, i) => (
          <th key={i} style={cellStyle}>
            {h}
          </th>
        ))}
      </tr>
    </thead>
  );
}

const RESULT_MS = 2000;

/** "+ List": copies the symbol into one of the user's own lists; absent while there are none. */
export function AddToListButton({ symbol, lists, onCopy }: { symbol: string; lists: readonly Watchlist[]; onCopy: CopyToList }) {
  const own = lists.filter(isUserList);
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const boxRef = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!result) return;
    const t = setTimeout(() => setResult(null), RESULT_MS);
    return () => clearTimeout(t);
  }, [result]);

  if (own.length === 0) return null;
  const color = result ? (result.ok ? 'var(--color-positive)' : 'var(--color-negative)') : null;
  return (
    <span ref={boxRef} style={{ position: 'relative', display: 'inline-block' }}>
      <button
        type="button"
        title={`Add ${symbol} to a list`}
        onClick={() => setOpen((o) => !o)}
        style={color ? { ...smallButton, color, border: `1px solid ${color}`, background: tint(color, 12) } : smallButton}
      >
        {result ? result.text : '+ List'}
      </button>
      {open && (
        <DropMenu inside={boxRef} onClose={() => setOpen(false)} style={{ minWidth: 150, padding: 4 }}>
          {own.map((l) => (
            <div
              key={l.id}
              role="menuitem"
              onMouseDown={(e) => {
                e.preventDefault();
                setOpen(false);
                onCopy(l.id, symbol).then(
                  () => setResult({ ok: true, text: `✓ ${l.name}` }),
                  () => setResult({ ok: false, text: 'Error' }),
                );
              }}
              style={{ display: 'flex', alignItems: 'center', gap: 7, padding: '5px 8px', fontSize: 12, color: 'var(--text-body)', cursor: 'pointer', borderRadius: 4 }}
            >
              <span style={{ width: 7, height: 7, borderRadius: '50%', background: l.color || 'var(--accent-lit)' }} />
              {l.name}
            </div>
          ))}
        </DropMenu>
      )}
    </span>
  );
}

/** "Analyze": the symbol in Intel, from a popout by the window that shows Intel. */
export function useAnalyze(): (symbol: string) => void {
  const navigate = useNavigate();
  return (symbol: string) => {
    if (isPopoutWindow()) emitIntelAnalyze(symbol);
    else navigate(`/intel/${encodeURIComponent(symbol)}`);
  };
}

export function readJson<T>(key: string, fallback: T, check: (v: unknown) => v is T): T {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return fallback;
    const parsed: unknown = JSON.parse(raw);
    return check(parsed) ? parsed : fallback;
  } catch {
    return fallback;
  }
}

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Kept for this visit only.
  }
}

export const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');

/** "Columns": check boxes that show or hide a table's columns; a press outside closes it. */
export function ColumnsMenu({ columns, hidden, onToggle }: { columns: readonly { key: string; label: string }[]; hidden: ReadonlySet<string>; onToggle: (key: string) => void }) {
  const [open, setOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  return (
    <div ref={boxRef} style={{ position: 'relative', display: 'flex', justifyContent: 'flex-end' }}>
      <button type="button" style={smallButton} onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        Columns
      </button>
      {open && (
        <DropMenu inside={boxRef} onClose={() => setOpen(false)} style={{ padding: '6px 10px', display: 'grid', gap: 4, minWidth: 140 }}>
          {columns.map((c) => (
            <label key={c.key} style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12, color: 'var(--text-body)', whiteSpace: 'nowrap' }}>
              <input type="checkbox" checked={!hidden.has(c.key)} onChange={() => onToggle(c.key)} />
              {c.label}
            </label>
          ))}
        </DropMenu>
      )}
    </div>
  );
}

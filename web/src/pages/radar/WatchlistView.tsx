import { formatDay } from '../../lib/format';
import { Fragment, useState, type CSSProperties, type ReactNode } from 'react';
import { api } from '../../api/api';
import { ConfirmPopover, anchorOf, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { useColumns } from '../../widgets/columns/useColumns';
import { moneyness } from '../../lib/moneyness';
import { sortWatchlistItems, type PutEval, type PutRec, type WatchlistItem } from './putScreen';
import { AnalyzeButton, EmptyRow, isStringArray, radarScoreColor, readJson, useAnalyze, writeStorage } from './radarParts';
import { tableStyles } from './tableStyles';
import type { Watchlist } from './watchlists';

export const WATCHLIST_COLUMNS = [
  { key: 'symbol', label: 'Symbol', width: 120 },
  { key: 'company', label: 'Company', width: 220 },
  { key: 'added', label: 'Added', width: 110 },
  { key: 'notes', label: 'Notes', width: 340 },
] as const;
const ACTIONS_WIDTH = 140;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const field = (width: number, failed = false): CSSProperties => ({
  width,
  background: 'var(--bg-base)',
  color: 'var(--text-primary)',
  border: `1px solid ${failed ? 'var(--color-negative)' : 'var(--border-muted)'}`,
  borderRadius: 5,
  padding: '4px 8px',
  fontSize: 12,
  outline: 'none',
});

const smallButton: CSSProperties = { ...tableStyles.quietButton, padding: '2px 8px' };

function Pair({ label, value }: { label: string; value: ReactNode }) {
  return (
    <span style={{ whiteSpace: 'nowrap' }}>
      <span style={{ color: 'var(--text-dim)' }}>{label}</span> {value}
    </span>
  );
}

function PutLine({ put, price, first }: { put: PutEval; price: number | null | undefined; first: boolean }) {
  const m = moneyness(price, put.strike_suggested);
  const color = radarScoreColor(put.brask_score);
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: '4px 14px', alignItems: 'center', fontSize: 11, padding: '4px 0' }}>
      <span
        style={{
          fontWeight: 700,
          padding: '1px 6px',
          borderRadius: 4,
          color: first ? 'var(--accent-lit)' : 'var(--text-muted)',
          border: `1px solid ${first ? 'var(--accent-lit)' : 'var(--border-muted)'}`,
        }}
      >
        PUT ${isNum(put.strike_suggested) ? put.strike_suggested.toFixed(2) : '—'}
      </span>
      {isNum(put.brask_score) && <Pair label="Score" value={<span style={{ color, fontWeight: 700 }}>{put.brask_score.toFixed(1)}</span>} />}
      {isNum(put.dte_suggested) && <Pair label="DTE" value={`${put.dte_suggested}d`} />}
      {put.expiration_suggested && <Pair label="Expiry" value={formatDay(put.expiration_suggested)} />}
      {isNum(put.premium_suggested) && <Pair label="Premium" value={`$${put.premium_suggested.toFixed(2)}`} />}
      {isNum(put.delta_suggested) && <Pair label="Delta" value={put.delta_suggested.toFixed(3)} />}
      {m !== null && <Pair label="Moneyness" value={`${m.toFixed(1)}% OTM`} />}
      {isNum(put.iv) && <Pair label="IV" value={`${(put.iv * 100).toFixed(1)}%`} />}
      {isNum(put.otm_probability) && <Pair label="OTM%" value={`${(put.otm_probability * 100).toFixed(1)}%`} />}
      {isNum(put.open_interest) && <Pair label="OI" value={put.open_interest.toLocaleString('en-US')} />}
      {isNum(put.option_volume) && <Pair label="Vol" value={put.option_volume.toLocaleString('en-US')} />}
      {put.earnings_within_7_days === 1 && <span style={{ color: 'var(--color-negative)', fontWeight: 600 }}>⚠ Earnings within 7 days</span>}
    </div>
  );
}

export interface WatchlistViewProps {
  list: Watchlist;
  items: readonly WatchlistItem[];
  recs: readonly PutRec[];
  onRemove: (symbol: string) => void;
  onRefresh: () => Promise<void>;
}

/** A user's own watch list: add symbols with notes, edit notes, remove, and see put evaluations. */
export function WatchlistView({ list, items, recs, onRemove, onRefresh }: WatchlistViewProps) {
  const analyze = useAnalyze();
  const cols = useColumns(WATCHLIST_COLUMNS, `watchlist-user-${list.id}`);
  const expandedKey = `watchlist-expanded-${list.id}`;
  const [symbol, setSymbol] = useState('');
  const [notes, setNotes] = useState('');
  const [adding, setAdding] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set(readJson(expandedKey, [], isStringArray)));
  const [editing, setEditing] = useState<{ symbol: string; text: string; failed: boolean } | null>(null);
  const [removing, setRemoving] = useState<{ symbol: string; anchor: PopoverAnchor } | null>(null);

  const recOf = new Map(recs.map((r) => [r.symbol, r]));
  const rows = sortWatchlistItems(items, cols.sortKey, cols.sortDir);
  const shown = cols.visibleCols;
  const width = Math.max(500, shown.reduce((sum, c) => sum + (cols.widths[c.key] ?? c.width), 0) + 80);

  const add = async () => {
    const s = symbol.trim().toUpperCase();
    if (!s || adding) return;
    setAdding(true);
    const n = notes.trim();
    try {
      await api.addWatchlistItem(list.id, n ? { symbol: s, notes: n } : { symbol: s });
      setSymbol('');
      setNotes('');
      await onRefresh();
    } catch {
      // Both fields stay as typed.
    } finally {
      setAdding(false);
    }
  };

  const saveNotes = async () => {
    if (!editing) return;
    try {
      await api.updateWatchlistItem(list.id, editing.symbol, { notes: editing.text });
      setEditing(null);
      await onRefresh();
    } catch {
      setEditing((e) => (e ? { ...e, failed: true } : e));
    }
  };

  const storeExpanded = (next: ReadonlySet<string>) => {
    setExpanded(next);
    writeStorage(expandedKey, next.size ? JSON.stringify([...next]) : null);
  };
  const toggle = (s: string) => {
    const next = new Set(expanded);
    if (next.has(s)) next.delete(s);
    else next.add(s);
    storeExpanded(next);
  };
  const toggleAll = () => {
    const all = rows.length > 0 && rows.every((r) => expanded.has(r.symbol));
    storeExpanded(all ? new Set() : new Set(rows.map((r) => r.symbol)));
  };

  const cell = (item: WatchlistItem, key: string): ReactNode => {
    const puts = recOf.get(item.symbol)?.puts ?? [];
    switch (key) {
      case 'symbol':
        return (
          <>
            <span style={{ color: 'var(--text-dim)', display: 'inline-block', width: 14 }}>{puts.length === 0 ? '·' : expanded.has(item.symbol) ? '▾' : '▸'}</span>
            <b>{item.symbol}</b>
          </>
        );
      case 'company':
        return <span style={{ display: 'block', overflow: 'hidden', textOverflow: 'ellipsis' }}>{item.company_name || '—'}</span>;
      case 'added':
        return formatDay(item.added_at);
      case 'notes':
        if (editing?.symbol === item.symbol) {
          return (
            <span style={{ display: 'inline-flex', gap: 4 }} onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
              <input
                autoFocus
                aria-label="Notes"
                value={editing.text}
                onChange={(e) => setEditing({ ...editing, text: e.target.value, failed: false })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void saveNotes();
                  if (e.key === 'Escape') setEditing(null);
                }}
                style={field(230, editing.failed)}
              />
              <button type="button" aria-label="Save notes" style={{ ...smallButton, color: 'var(--color-positive)' }} onClick={() => void saveNotes()}>
                ✓
              </button>
              <button type="button" aria-label="Cancel notes" style={smallButton} onClick={() => setEditing(null)}>
                ✕
              </button>
            </span>
          );
        }
        return (
          <span
            title="Click to edit"
            style={{ display: 'block', overflow: 'hidden', textOverflow: 'ellipsis', cursor: 'text', color: item.notes ? 'var(--text-body)' : 'var(--text-faint)' }}
            onClick={(e) => {
              e.stopPropagation();
              setEditing({ symbol: item.symbol, text: item.notes ?? '', failed: false });
            }}
          >
            {item.notes || 'Add notes…'}
          </span>
        );
      default:
        return null;
    }
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <input
          placeholder="Symbol…"
          value={symbol}
          onChange={(e) => setSymbol(e.target.value.toUpperCase())}
          onKeyDown={(e) => e.key === 'Enter' && void add()}
          style={field(100)}
        />
        <input placeholder="Notes (optional)…" value={notes} onChange={(e) => setNotes(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void add()} style={field(200)} />
        <button
          type="button"
          disabled={adding || symbol.trim() === ''}
          onClick={() => void add()}
          style={{ ...tableStyles.quietButton, color: 'var(--accent-lit)', opacity: adding || symbol.trim() === '' ? 0.45 : 1 }}
        >
          + Add
        </button>
        <span style={{ marginLeft: 'auto', fontSize: 11, color: 'var(--text-dim)' }} data-testid="watchlist-count">
          {items.length} symbols
        </span>
      </div>
      <div style={{ ...tableStyles.scroller, width: 'fit-content', maxWidth: '100%' }}>
      <table style={{ ...tableStyles.table, tableLayout: 'fixed', width }} data-testid="watchlist-table">
        <colgroup>
          {shown.map((c) => (
            <col key={c.key} style={{ width: cols.widths[c.key] ?? c.width }} />
          ))}
          <col style={{ width: ACTIONS_WIDTH }} />
        </colgroup>
        <thead>
          <tr>
            {shown.map((c) => (
              <th key={c.key} style={{ ...tableStyles.th, cursor: 'pointer' }} onClick={() => cols.onSort(c.key)}>
                {c.label}
                {cols.sortKey === c.key ? (cols.sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
              </th>
            ))}
            <th style={tableStyles.th} />
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && <EmptyRow colSpan={shown.length + 1} text="No symbols yet — add one above" />}
          {rows.map((item) => {
            const rec = recOf.get(item.symbol);
            const puts = rec?.puts ?? [];
            return (
              <Fragment key={item.symbol}>
                <tr
                  title="Double-click to expand/collapse all"
                  data-symbol={item.symbol}
                  style={{ cursor: 'pointer', userSelect: 'none' }}
                  onClick={() => toggle(item.symbol)}
                  onDoubleClick={toggleAll}
                >
                  {shown.map((c) => (
                    <td key={c.key} style={{ ...tableStyles.td, overflow: 'hidden' }}>
                      {cell(item, c.key)}
                    </td>
                  ))}
                  <td style={{ ...tableStyles.td, textAlign: 'right' }} onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
                    <span style={{ display: 'inline-flex', gap: 6 }}>
                      <AnalyzeButton symbol={item.symbol} onAnalyze={analyze} />
                      <button
                        type="button"
                        title={`Remove ${item.symbol}`}
                        style={{ ...smallButton, color: 'var(--color-negative-soft)' }}
                        onClick={(e) => setRemoving({ symbol: item.symbol, anchor: anchorOf(e.currentTarget) })}
                      >
                        Remove
                      </button>
                    </span>
                  </td>
                </tr>
                {expanded.has(item.symbol) && (
                  <tr>
                    <td colSpan={shown.length + 1} style={{ ...tableStyles.detailTd, whiteSpace: 'normal' }}>
                      {puts.length === 0 ? (
                        <div style={{ color: 'var(--text-muted)' }}>No evaluation on record for {item.symbol}.</div>
                      ) : (
                        puts.map((p, i) => <PutLine key={i} put={p} price={rec?.price} first={i === 0} />)
                      )}
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
      </div>
      {removing && (
        <ConfirmPopover
          anchor={removing.anchor}
          title={`Remove ${removing.symbol}?`}
          confirmLabel="Remove"
          confirmColor="var(--color-negative-soft)"
          onConfirm={() => onRemove(removing.symbol)}
          onClose={() => setRemoving(null)}
        />
      )}
    </div>
  );
}

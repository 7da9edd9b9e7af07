import { Fragment, useCallback, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { api } from '../../api/api';
import type { CloseSuggestion, PositionRow, RollSuggestions } from '../../api/positionTypes';
import { useAccounts } from '../../app/selections/AccountContext';
import { readCssVar, withAlpha } from '../../lib/cssVar';
import { signalColorVar } from '../../lib/exitSignal';
import { formatDay } from '../../lib/format';
import { formatStrike, signedColor } from '../../lib/numberFormat';
import { dollars, formatNetCredit, rowUnderlying } from '../../lib/suggestions';
import { handOffToIntel } from '../../widgets/popovers/handOffToIntel';
import { AskButton } from '../../widgets/popovers/parts';
import { PnlCell } from '../../widgets/PnlCell';
import { useExitThresholds } from '../../widgets/signals/useExitThresholds';
import {
  capturedFraction,
  flaggedRows,
  radarCloseQuestion,
  radarRollQuestion,
  sortCandidates,
  type Candidate,
  type CandidateKind,
  type CandidateSortKey,
} from './candidates';
import { SubHeader } from './radarParts';
import { TradierBanner } from './ScreenViews';
import { tableStyles } from './tableStyles';

export interface SuggestionEntry {
  loading: boolean;
  data: unknown;
}

/** Suggestion answers by position id; the page keeps it for as long as it is shown. */
export type SuggestionCache = Map<number, SuggestionEntry>;

const TEXTS: Record<CandidateKind, { description: string; empty: string }> = {
  roll: { description: 'Open short options currently flagged for rolling', empty: 'No positions currently flagged for rolling' },
  close: { description: 'Open short options currently flagged for closing', empty: 'No positions currently flagged for closing' },
};

interface Column {
  key: CandidateSortKey;
  label: string;
}

const ROLL_COLUMNS: readonly Column[] = [
  { key: 'symbol', label: 'Symbol' },
  { key: 'account', label: 'Account' },
  { key: 'type', label: 'Type' },
  { key: 'strike', label: 'Strike' },
  { key: 'exp', label: 'Exp' },
  { key: 'dte', label: 'DTE' },
  { key: 'pnl', label: 'P&L' },
  { key: 'captured', label: 'Captured' },
];

const CLOSE_COLUMNS: readonly Column[] = [
  { key: 'symbol', label: 'Symbol' },
  { key: 'account', label: 'Account' },
  { key: 'type', label: 'Type' },
  { key: 'strike', label: 'Strike' },
  { key: 'exp', label: 'Exp' },
  { key: 'dte', label: 'DTE' },
  { key: 'pnl', label: 'P&L' },
  { key: 'signal', label: 'Signal' },
];

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function cell(c: Candidate, key: CandidateSortKey, accountText: (n: string | null | undefined) => string): ReactNode {
  const r = c.row;
  switch (key) {
    case 'symbol':
      return <b>{rowUnderlying(r)}</b>;
    case 'account':
      return accountText(r.account_number);
    case 'type':
      return r.option_type === 'P' ? 'Put' : r.option_type === 'C' ? 'Call' : '—';
    case 'strike':
      return formatStrike(r.strike);
    case 'exp':
      return formatDay(r.expiration_date);
    case 'dte':
      return isNum(r.current_dte) ? `${r.current_dte}d` : '—';
    case 'pnl': {
      const pnl = r.unrealized_pnl;
      if (!isNum(pnl)) return '—';
      return <PnlCell value={pnl} />;
    }
    case 'captured': {
      const f = capturedFraction(r);
      // Coloured by its sign: a position that lost more than its premium is not green.
      return f === null ? '—' : <span style={{ color: signedColor(f * 100, 0) }}>{`${Math.round(f * 100)}%`}</span>;
    }
    case 'signal': {
      const color = readCssVar(signalColorVar(c.signal.label)) || 'var(--color-selection)';
      return (
        <span
          style={{
            fontSize: 10,
            fontWeight: 700,
            padding: '1px 7px',
            borderRadius: 4,
            color,
            background: withAlpha(color, '22'),
            border: `1px solid ${withAlpha(color, '44')}`,
          }}
        >
          {c.signal.label}
        </span>
      );
    }
  }
}

const tile: CSSProperties = { flex: 1, padding: '6px 8px', borderRadius: 6, background: 'var(--bg-base)', border: '1px solid var(--border)' };

function Tile({ label, value, color }: { label: string; value: number | null | undefined; color?: string }) {
  return (
    <div style={tile}>
      <div style={{ fontSize: 9, letterSpacing: 0.6, textTransform: 'uppercase', color: 'var(--text-dim)' }}>{label}</div>
      <div style={{ fontSize: 13, fontWeight: 600, color: color ?? 'var(--text-primary)', fontVariantNumeric: 'tabular-nums' }}>{dollars(value)}</div>
    </div>
  );
}

function RollDetail({ row, entry, aiKey, ask }: { row: PositionRow; entry: SuggestionEntry | undefined; aiKey: boolean; ask: (q: string) => void }) {
  if (!entry || entry.loading) return <div style={{ color: 'var(--text-muted)' }}>Loading candidates…</div>;
  const data = (entry.data ?? {}) as RollSuggestions;
  if (data.error) {
    return data.error.includes('Tradier') ? (
      <div style={{ color: 'var(--text-dim)' }}>Connect Tradier in Settings to see roll candidates.</div>
    ) : (
      <div style={{ color: 'var(--color-negative-soft)' }}>{data.error}</div>
    );
  }
  const candidates = data.candidates ?? [];
  if (candidates.length === 0) return <div style={{ color: 'var(--text-muted)' }}>{data.message ?? ''}</div>;
  return (
    <div>
      <div style={tableStyles.caption}>Roll Candidates</div>
      <table style={{ ...tableStyles.subTable, maxWidth: 560 }}>
        <SubHeader labels={['Strike / Exp', 'DTE', 'Δ', 'Net Credit', '']} cellStyle={tableStyles.subTh} />
        <tbody>
          {candidates.map((c, i) => {
            const net = formatNetCredit(c.net_credit_total);
            return (
              <tr key={i}>
                <td style={tableStyles.subTd}>
                  <div style={{ fontWeight: 700 }}>{formatStrike(c.strike)}</div>
                  <div style={{ fontSize: 10, color: 'var(--text-dim)' }}>{formatDay(c.expiration, '')}</div>
                </td>
                <td style={tableStyles.subTd}>{c.dte ?? '—'}</td>
                <td style={tableStyles.subTd}>{isNum(c.delta) ? c.delta.toFixed(2) : '—'}</td>
                <td style={{ ...tableStyles.subTd, color: net.color }}>{net.text}</td>
                <td style={{ ...tableStyles.subTd, textAlign: 'right' }}>
                  <AskButton label="Ask Intelligence" enabledTitle="Ask Tamsel Intelligence about this roll" aiKey={aiKey} onClick={() => ask(radarRollQuestion(row, c))} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function CloseDetail({ row, entry, aiKey, ask }: { row: PositionRow; entry: SuggestionEntry | undefined; aiKey: boolean; ask: (q: string) => void }) {
  if (!entry || entry.loading) return <div style={{ color: 'var(--text-muted)' }}>Loading suggestion…</div>;
  const data = (entry.data ?? {}) as CloseSuggestion;
  if (data.error) return <div style={{ color: 'var(--color-negative-soft)' }}>{data.error}</div>;
  return (
    <div style={{ display: 'flex', gap: 16, alignItems: 'flex-start', padding: '10px 12px', borderRadius: 8, background: 'var(--bg-surface)', border: '1px solid var(--border)', maxWidth: 720 }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ color: 'var(--text-body)', marginBottom: 8 }}>{data.reason ?? ''}</div>
        <div style={{ display: 'flex', gap: 8 }}>
          <Tile label="Bid" value={data.bid} />
          <Tile label="Ask" value={data.ask} />
          <Tile label="Mid" value={data.mid} />
          <Tile label="Limit" value={data.recommended_limit} color="var(--color-roll)" />
        </div>
        {data.price_source === 'snapshot' && (
          <div style={{ marginTop: 8, fontSize: 11, color: 'var(--text-dim)' }}>Using last-synced price. Connect Tradier for live bid/ask.</div>
        )}
      </div>
      <AskButton label="Ask Intelligence" enabledTitle="Ask Tamsel Intelligence" aiKey={aiKey} onClick={() => ask(radarCloseQuestion(row, data))} />
    </div>
  );
}

export interface CandidatesViewProps {
  kind: CandidateKind;
  tradierConnected: boolean;
  aiConnected: boolean;
  cache: SuggestionCache;
  onCount: (n: number) => void;
}

/** The open short options the exit rule flags for rolling or closing, with what the sidecar suggests. */
export function CandidatesView({ kind, tradierConnected, aiConnected, cache, onCount }: CandidatesViewProps) {
  const thresholds = useExitThresholds();
  const { accounts, current } = useAccounts();
  // Closing is a decision in the selected portfolio: its candidates follow the selection.
  const account = kind === 'close' ? current : null;
  const navigate = useNavigate();
  const [rows, setRows] = useState<Candidate[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [sort, setSort] = useState<{ key: CandidateSortKey; dir: 'asc' | 'desc' }>({ key: 'dte', dir: 'asc' });
  const [, setCacheVersion] = useState(0);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const all = await api.positions<PositionRow[]>(account);
      const kept = flaggedRows(Array.isArray(all) ? all : [], thresholds, kind);
      setRows(kept);
      onCount(kept.length);
    } catch (err) {
      setRows([]);
      setError(err instanceof Error && err.message ? err.message : 'Failed to load positions');
    } finally {
      setLoading(false);
    }
  }, [thresholds, kind, onCount, account]);

  useEffect(() => {
    void load();
  }, [load]);

  const accountText = (n: string | null | undefined) => {
    const a = accounts.find((x) => x.account_number === n);
    return a?.label || n || '—';
  };

  const toggle = (row: PositionRow) => {
    const id = row.id;
    if (!isNum(id)) return;
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
    if (cache.has(id)) return;
    cache.set(id, { loading: true, data: null });
    const answer = kind === 'roll' ? api.getPositionRollSuggestions(id) : api.getPositionCloseSuggestion(id);
    answer
      .then(
        (data) => cache.set(id, { loading: false, data }),
        () => cache.set(id, { loading: false, data: { error: 'Failed to load' } }),
      )
      .finally(() => setCacheVersion((v) => v + 1));
  };

  const ask = (row: PositionRow) => (question: string) => handOffToIntel(rowUnderlying(row), question, navigate);
  const columns = kind === 'roll' ? ROLL_COLUMNS : CLOSE_COLUMNS;
  const shown = sortCandidates(rows, sort.key, sort.dir, accountText);

  let body: ReactNode;
  if (loading) body = <div style={{ color: 'var(--text-muted)', fontSize: 12 }}>Loading…</div>;
  else if (error) body = <div style={{ color: 'var(--color-negative-soft)', fontSize: 12 }}>{error}</div>;
  else if (rows.length === 0) body = <div style={{ color: 'var(--text-muted)', fontSize: 12 }}>{TEXTS[kind].empty}</div>;
  else {
    body = (
      <div style={tableStyles.scroller}>
      <table style={tableStyles.table}>
        <thead>
          <tr>
            <th style={{ ...tableStyles.th, width: 24 }} />
            {columns.map((c) => {
              const active = sort.key === c.key;
              return (
                <th
                  key={c.key}
                  style={{ ...tableStyles.th, cursor: 'pointer', color: active ? 'var(--accent-lit)' : tableStyles.th.color }}
                  onClick={() => setSort((s) => (s.key === c.key ? { key: c.key, dir: s.dir === 'asc' ? 'desc' : 'asc' } : { key: c.key, dir: 'asc' }))}
                >
                  {c.label}
                  {active ? (sort.dir === 'asc' ? ' ↑' : ' ↓') : ''}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {shown.map((c, i) => {
            const id = c.row.id;
            const open = isNum(id) && expanded.has(id);
            return (
              <Fragment key={isNum(id) ? id : `row-${i}`}>
                <tr style={{ cursor: 'pointer' }} onClick={() => toggle(c.row)} data-testid="candidate-row">
                  <td style={{ ...tableStyles.td, color: 'var(--text-dim)' }}>{open ? '▼' : '▶'}</td>
                  {columns.map((col) => (
                    <td key={col.key} style={tableStyles.td}>
                      {cell(c, col.key, accountText)}
                    </td>
                  ))}
                </tr>
                {open && (
                  <tr>
                    <td colSpan={columns.length + 1} style={tableStyles.detailTd}>
                      {kind === 'roll' ? (
                        <RollDetail row={c.row} entry={cache.get(id)} aiKey={aiConnected} ask={ask(c.row)} />
                      ) : (
                        <CloseDetail row={c.row} entry={cache.get(id)} aiKey={aiConnected} ask={ask(c.row)} />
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
    );
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <div style={{ flex: 1, fontSize: 12, color: 'var(--text-muted)' }}>{TEXTS[kind].description}</div>
        <button type="button" onClick={() => void load()} style={tableStyles.quietButton}>
          Refresh
        </button>
      </div>
      {kind === 'roll' && !tradierConnected && (
        <TradierBanner heading="Tradier API required for roll candidates" text="to see suggested contracts for each roll." />
      )}
      {body}
    </div>
  );
}

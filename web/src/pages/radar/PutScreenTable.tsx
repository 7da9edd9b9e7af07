import { formatDay } from '../../lib/format';
import { Fragment, type ReactNode } from 'react';
import { useDayChange, type DayChangeMap } from './dayChange';
import { moneyness } from '../../lib/moneyness';
import {
  putBestPickCriteria,
  putCriteriaLabels,
  putCriteriaParams,
  putRows,
  putSetName,
  sortPutCandidates,
  sortPutRows,
  type PutEval,
  type PutRec,
  type PutRow,
  type SortDir,
  type WatchlistItem,
} from './putScreen';
import {
  AddToListButton,
  AnalyzeButton,
  ColumnsMenu,
  CriterionCheck,
  DayChangeCell,
  EmptyRow,
  SubHeader,
  ScoreBadge,
  isStringArray,
  readJson,
  useAnalyze,
  type CopyToList,
} from './radarParts';
import { tableStyles } from './tableStyles';
import { useTableChoices } from './useTableChoices';
import type { Watchlist } from './watchlists';

const KEYS = { sortKey: 'brask:sortKey', sortDir: 'brask:sortDir', hidden: 'brask:hidden', expanded: 'brask_expanded' };
const DEFAULT_HIDDEN = ['exp', 'vol', 'mode'];

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const DASH = '—';
const money = (v: unknown) => (isNum(v) ? `$${v.toFixed(2)}` : DASH);
const thousands = (v: unknown) => (isNum(v) ? v.toLocaleString('en-US') : DASH);
const pct1 = (v: unknown) => (isNum(v) ? `${(v * 100).toFixed(1)}%` : DASH);

function Moneyness({ value }: { value: number | null }) {
  if (value === null) return <>{DASH}</>;
  return value >= 0 ? (
    <span style={{ color: 'var(--color-positive)' }}>{value.toFixed(1)}% OTM</span>
  ) : (
    <span style={{ color: 'var(--color-warning)' }}>{Math.abs(value).toFixed(1)}% ITM</span>
  );
}

interface Column {
  key: string;
  label: string;
  cell: (r: PutRow, day: DayChangeMap) => ReactNode;
}

const COLUMNS: readonly Column[] = [
  { key: 'score', label: 'Score', cell: (r) => <ScoreBadge score={r.best?.brask_score ?? r.item.brask_score} /> },
  { key: 'symbol', label: 'Symbol', cell: (r) => <b>{r.item.symbol}</b> },
  { key: 'price', label: 'Price', cell: (r) => money(r.price) },
  { key: 'day', label: 'Day', cell: (r, day) => <DayChangeCell pct={day[r.item.symbol]} /> },
  { key: 'strike', label: 'Strike', cell: (r) => money(r.best?.strike_suggested) },
  { key: 'exp', label: 'Exp', cell: (r) => formatDay(r.best?.expiration_suggested) },
  { key: 'dte', label: 'DTE', cell: (r) => (isNum(r.best?.dte_suggested) ? `${r.best.dte_suggested}d` : DASH) },
  { key: 'premium', label: 'Premium', cell: (r) => money(r.best?.premium_suggested) },
  { key: 'delta', label: 'Δ', cell: (r) => (isNum(r.best?.delta_suggested) ? r.best.delta_suggested.toFixed(3) : DASH) },
  { key: 'moneyness', label: 'Moneyness', cell: (r) => <Moneyness value={moneyness(r.price, r.best?.strike_suggested)} /> },
  { key: 'iv', label: 'IV', cell: (r) => pct1(r.best?.iv ?? r.item.iv) },
  {
    key: 'iv_rank',
    label: 'IV Rank',
    cell: (r) =>
      isNum(r.item.iv_rank) ? <span style={{ color: r.item.iv_rank >= 50 ? 'var(--color-warning)' : undefined }}>{`${r.item.iv_rank.toFixed(0)}%`}</span> : DASH,
  },
  { key: 'oi', label: 'OI', cell: (r) => thousands(r.best?.open_interest) },
  { key: 'vol', label: 'Vol', cell: (r) => thousands(r.best?.option_volume) },
  { key: 'mode', label: 'Mode', cell: (r) => r.item.filter_mode || DASH },
];

interface PutCandidatesProps {
  row: PutRow;
  sortKey: string;
  sortDir: SortDir;
  filterValues: unknown;
}

function PutCandidates({ row, sortKey, sortDir, filterValues }: PutCandidatesProps) {
  const puts = row.rec?.puts ?? [];
  if (puts.length === 0) return <div style={{ color: 'var(--text-muted)' }}>No put candidates on record for this symbol.</div>;
  const best = puts[0]!;
  const shown = sortPutCandidates(puts, sortKey, sortDir, row.price);
  const params = putCriteriaParams(filterValues, putSetName(best));
  const c = putBestPickCriteria(best, params);
  const labels = putCriteriaLabels(params);
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 20, alignItems: 'flex-start' }}>
      <table style={{ ...tableStyles.subTable, flex: '1 1 560px', width: 'auto' }}>
        <SubHeader labels={['#', 'Strike', 'Expiration', 'DTE', 'Premium', 'Δ', 'Moneyness', 'IV', 'OTM%', 'OI', 'Vol', 'Score']} cellStyle={tableStyles.subTh} />
        <tbody>
          {shown.map((p: PutEval, i) => {
            const isBest = p === best;
            return (
              <tr
                key={i}
                data-best={isBest || undefined}
                style={{ background: isBest ? 'color-mix(in srgb, var(--color-positive) 8%, transparent)' : undefined, opacity: p.pass_filter === 0 ? 0.65 : 1 }}
              >
                <td style={tableStyles.subTd}>
                  {i + 1}
                  {isBest && <span style={{ color: 'var(--color-warning)' }}> ★</span>}
                </td>
                <td style={tableStyles.subTd}>{money(p.strike_suggested)}</td>
                <td style={tableStyles.subTd}>
                  {formatDay(p.expiration_suggested)}
                  {p.earnings_within_7_days === 1 && (
                    <span style={{ marginLeft: 6, fontSize: 9, fontWeight: 700, color: 'var(--color-negative)', border: '1px solid var(--color-negative)', borderRadius: 3, padding: '0 4px' }}>
                      ⚠ Earnings
                    </span>
                  )}
                </td>
                <td style={tableStyles.subTd}>{isNum(p.dte_suggested) ? `${p.dte_suggested}d` : DASH}</td>
                <td style={tableStyles.subTd}>{money(p.premium_suggested)}</td>
                <td style={tableStyles.subTd}>{isNum(p.delta_suggested) ? p.delta_suggested.toFixed(3) : DASH}</td>
                <td style={tableStyles.subTd}>
                  <Moneyness value={moneyness(row.price, p.strike_suggested)} />
                </td>
                <td style={tableStyles.subTd}>{pct1(p.iv)}</td>
                <td style={tableStyles.subTd}>{pct1(p.otm_probability)}</td>
                <td style={tableStyles.subTd}>{thousands(p.open_interest)}</td>
                <td style={tableStyles.subTd}>{thousands(p.option_volume)}</td>
                <td style={tableStyles.subTd}>
                  <ScoreBadge score={p.brask_score} borderAlpha="30" />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div style={{ width: 190, flex: 'none' }}>
        <div style={tableStyles.caption}>Best Pick Criteria</div>
        <CriterionCheck label="No earnings event" value={c.earnings} />
        <CriterionCheck label={labels.iv} value={c.iv} />
        <CriterionCheck label="Delta (~20–30Δ)" value={c.delta} />
        <CriterionCheck label={labels.premium} value={c.premium} />
        <CriterionCheck label={labels.spread} value={c.spread} />
        <CriterionCheck label={labels.oi} value={c.oi} />
      </div>
      <div style={{ width: 220, flex: 'none', fontSize: 11, lineHeight: 1.6, color: 'var(--text-muted)' }}>
        {c.edge ? (
          <>
            <div style={tableStyles.caption}>Edge Mode</div>
            <div style={{ color: 'var(--color-warning)' }}>High-volatility environment.</div>
            <div>Wider IV and spread tolerance for elevated-premium situations.</div>
            <div>Higher risk — ensure IV rank supports the premium.</div>
          </>
        ) : (
          <>
            <div style={tableStyles.caption}>Core Mode</div>
            <div style={{ color: 'var(--color-positive)' }}>Conservative put selling.</div>
            <div>Lower-volatility stocks with tight spreads.</div>
            <div>Targets steady premium income with high OTM probability.</div>
          </>
        )}
      </div>
    </div>
  );
}

export interface PutScreenTableProps {
  items: readonly WatchlistItem[];
  recs: readonly PutRec[];
  lists: readonly Watchlist[];
  onCopy: CopyToList;
  /** The sidecar's filter values per set, those of the run that chose the picks. */
  filterValues?: unknown;
}

/** The put screen's picks with their best put; a row opens into its put candidates. */
export function PutScreenTable({ items, recs, lists, onCopy, filterValues = null }: PutScreenTableProps) {
  const analyze = useAnalyze();
  const { sortKey, sortDir, hidden, expanded, sortOn, toggleCol, toggleRow, toggleAll: openAll } = useTableChoices(KEYS, DEFAULT_HIDDEN, (key) =>
    new Set(readJson(key, [], isStringArray)),
  );
  const day = useDayChange(items.map((i) => i.symbol));

  const rows = sortPutRows(putRows(items, recs), sortKey, sortDir, day);
  const shownCols = COLUMNS.filter((c) => !hidden.has(c.key));
  const toggleAll = () => openAll(rows.map((r) => r.item.symbol));

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <ColumnsMenu columns={COLUMNS} hidden={hidden} onToggle={toggleCol} />
      <div style={tableStyles.scroller}>
      <table style={tableStyles.table} data-testid="put-screen-table">
        <thead>
          <tr>
            <th style={{ ...tableStyles.th, width: 24 }} />
            {shownCols.map((c) => (
              <th
                key={c.key}
                onClick={() => sortOn(c.key)}
                style={{ ...tableStyles.th, cursor: 'pointer', textAlign: c.key === 'score' ? 'center' : 'left', color: c.key === sortKey ? 'var(--accent-lit)' : tableStyles.th.color }}
              >
                {c.label}
                {c.key === sortKey ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
              </th>
            ))}
            <th style={tableStyles.th} />
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && <EmptyRow colSpan={shownCols.length + 2} text="Radar has not added any picks yet" />}
          {rows.map((r) => {
            const open = expanded.has(r.item.symbol);
            return (
              <Fragment key={r.item.symbol}>
                <tr style={{ cursor: 'pointer' }} data-symbol={r.item.symbol} onClick={() => toggleRow(r.item.symbol)} onDoubleClick={toggleAll}>
                  <td style={{ ...tableStyles.td, color: 'var(--text-dim)' }}>{open ? '▼' : '▶'}</td>
                  {shownCols.map((c) => (
                    <td key={c.key} style={{ ...tableStyles.td, textAlign: c.key === 'score' ? 'center' : 'left' }}>
                      {c.cell(r, day)}
                    </td>
                  ))}
                  <td style={{ ...tableStyles.td, textAlign: 'right' }} onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
                    <span style={{ display: 'inline-flex', gap: 6 }}>
                      <AnalyzeButton symbol={r.item.symbol} onAnalyze={analyze} />
                      <AddToListButton symbol={r.item.symbol} lists={lists} onCopy={onCopy} />
                    </span>
                  </td>
                </tr>
                {open && (
                  <tr>
                    <td colSpan={shownCols.length + 2} style={tableStyles.detailTd}>
                      <div style={tableStyles.caption}>Put Candidates</div>
                      <PutCandidates row={r} sortKey={sortKey} sortDir={sortDir} filterValues={filterValues} />
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
      </div>
    </div>
  );
}

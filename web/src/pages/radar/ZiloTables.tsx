import { formatDay } from '../../lib/format';
import { formatStrike } from '../../lib/numberFormat';
import type { ReactNode } from 'react';
import { useAccounts } from '../../app/selections/AccountContext';
import { useDayChange } from './dayChange';
import { GroupTable, type GroupColumn } from './GroupTable';
import { AddToListButton, AnalyzeButton, CriterionCheck, DayChangeCell, ScoreBadge, SubHeader, useAnalyze, type CopyToList } from './radarParts';
import { LONG_CALL_DEFAULTS, type ParamObject } from './runParams';
import { tableStyles } from './tableStyles';
import type { Watchlist } from './watchlists';
import { ccGroups, groupContracts, lcCriteriaLabels, lcGroups, sortCcGroups, sortLcGroups, sortLeapsCandidates, type Group, type ZiloRow } from './zilo';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const DASH = '—';
const money = (v: unknown, d = 2) => (isNum(v) ? `$${v.toFixed(d)}` : DASH);
const fixed = (v: unknown, d: number) => (isNum(v) ? v.toFixed(d) : DASH);
const pct0 = (v: unknown) => (isNum(v) ? `${(v * 100).toFixed(0)}%` : DASH);
const days = (v: unknown) => (isNum(v) ? `${v}d` : DASH);
const dayText = (v: unknown) => formatDay(typeof v === 'string' ? v : null);
const strikeText = (v: unknown) => formatStrike(isNum(v) ? v : null);

const POS = 'var(--color-positive)';
const WARN = 'var(--color-warning)';
const NEG = 'var(--color-negative)';
const MUTED = 'var(--text-muted)';

const yieldColor = (y: number) => (y >= 8 ? POS : y >= 4 ? WARN : MUTED);
const ratioColor = (r: number) => (r >= 0.85 ? POS : r >= 0.75 ? WARN : MUTED);
const ivRankColor = (r: number) => (r <= 30 ? POS : r <= 50 ? MUTED : WARN);

function Colored({ value, color, children }: { value: unknown; color: (n: number) => string; children: ReactNode }) {
  if (!isNum(value)) return <>{DASH}</>;
  return <span style={{ color: color(value) }}>{children}</span>;
}

function Score({ row, passColor }: { row: ZiloRow; passColor: string }) {
  return (
    <div style={{ display: 'inline-flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
      <ScoreBadge score={isNum(row.score) ? row.score : null} />
      {row.pass_filter === 1 && <span style={{ fontSize: 8, fontWeight: 700, letterSpacing: 0.5, color: passColor }}>PASS</span>}
    </div>
  );
}

const Sub = ({ children }: { children: ReactNode }) => <div style={{ fontSize: 10, color: 'var(--text-dim)' }}>{children}</div>;

function Legend({ items }: { items: readonly [mark: string, color: string, text: string][] }) {
  return (
    <div style={{ display: 'flex', gap: 18, fontSize: 11, color: 'var(--text-muted)', padding: '2px 4px' }}>
      {items.map(([mark, color, t]) => (
        <span key={mark}>
          <span style={{ color, fontWeight: 700 }}>{mark}</span>
          {t}
        </span>
      ))}
    </div>
  );
}

function Empty({ children }: { children: string }) {
  return (
    <div style={{ padding: '18px 20px', background: 'var(--bg-surface)', border: '1px solid var(--border)', borderRadius: 8, fontSize: 12, color: 'var(--text-muted)' }}>
      {children}
    </div>
  );
}

function Note({ title, color, body }: { title: string; color: string; body?: string }) {
  return (
    <div style={{ fontSize: 11, lineHeight: 1.55 }}>
      <div style={{ color, fontWeight: 600 }}>{title}</div>
      {body && <div style={{ color: MUTED }}>{body}</div>}
    </div>
  );
}

function basisContext(r: ZiloRow): ReactNode {
  const below = r.below_basis === 1 || r.below_basis === true;
  if (r.position_type === 'long_call') {
    if (!isNum(r.leaps_strike)) return <Note title="No LEAPS strike available" color={MUTED} />;
    return below ? (
      <Note title="▼ Strike below LEAPS strike" color={WARN} body="Creates a debit spread — short strike is below long leg. Still collects premium but caps upside below entry." />
    ) : (
      <Note title="▲ Strike above LEAPS strike" color={POS} body="Clean diagonal spread — short call is above your long leg. Full upside participation up to the short strike." />
    );
  }
  if (!isNum(r.cost_basis)) return <Note title="No cost basis available" color={MUTED} />;
  return below ? (
    <Note title="▼ Best strike below cost basis" color={WARN} body="Premium lowers your effective basis. Assignment frees capital for redeployment." />
  ) : (
    <Note title="▲ Best strike above cost basis" color={POS} body="Assignment at this strike closes the position at a profit above your entry." />
  );
}

const belowMark = (r: ZiloRow) => (r.below_basis === 1 || r.below_basis === true ? <span style={{ color: WARN }}>▼</span> : <span style={{ color: POS }}>▲</span>);

function CcDetail({ g }: { g: Group }) {
  const n = groupContracts(g);
  const f = g.first;
  return (
    <div>
      <div style={tableStyles.caption}>{`Call Options to Write — ${n} contract${n === 1 ? '' : 's'} available`}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 20, alignItems: 'flex-start' }}>
        <table style={{ ...tableStyles.subTable, flex: '1 1 560px', width: 'auto' }}>
          <SubHeader labels={['#', 'Strike', 'Expiration', 'DTE', 'Bid', 'Ask', 'Mid', 'δ', 'IV', 'Ann. Yield', 'Est. Income', 'Score']} cellStyle={tableStyles.subTh} />
          <tbody>
            {g.rows.map((r, i) => {
              const first = i === 0;
              const income = isNum(r.mid) && isNum(r.contracts_available) ? `$${(r.mid * r.contracts_available * 100).toFixed(0)}` : DASH;
              return (
                <tr key={i} style={{ background: first ? 'color-mix(in srgb, var(--color-positive) 8%, transparent)' : undefined, fontWeight: first ? 700 : 400 }}>
                  <td style={tableStyles.subTd}>
                    {isNum(r.rank) ? r.rank : i + 1}
                    {first && <span style={{ color: WARN }}> ★</span>}
                  </td>
                  <td style={tableStyles.subTd}>
                    {money(r.strike)} {belowMark(r)}
                  </td>
                  <td style={tableStyles.subTd}>{dayText(r.expiration)}</td>
                  <td style={tableStyles.subTd}>{days(r.dte)}</td>
                  <td style={tableStyles.subTd}>{money(r.bid)}</td>
                  <td style={tableStyles.subTd}>{money(r.ask)}</td>
                  <td style={tableStyles.subTd}>{money(r.mid)}</td>
                  <td style={tableStyles.subTd}>{fixed(r.delta, 2)}</td>
                  <td style={tableStyles.subTd}>{pct0(r.iv)}</td>
                  <td style={tableStyles.subTd}>
                    <Colored value={r.annualized_yield_pct} color={yieldColor}>{`${fixed(r.annualized_yield_pct, 1)}%`}</Colored>
                  </td>
                  <td style={{ ...tableStyles.subTd, color: POS }}>{income}</td>
                  <td style={tableStyles.subTd}>
                    <ScoreBadge score={isNum(r.score) ? r.score : null} borderAlpha="30" />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <div style={{ width: 160, flex: 'none' }}>
          <div style={tableStyles.caption}>Best Pick Criteria</div>
          <CriterionCheck label="Premium yield" value={f.premium_ok} />
          <CriterionCheck label="Delta range" value={f.delta_ok} />
          <CriterionCheck label="DTE window" value={f.dte_ok} />
          <CriterionCheck label="Bid-ask spread" value={f.spread_ok} />
          <CriterionCheck label="Open interest" value={f.oi_ok} />
          <CriterionCheck label="OTM strike" value={f.otm_ok} />
        </div>
        <div style={{ width: 240, flex: 'none' }}>
          <div style={tableStyles.caption}>Basis Context</div>
          {basisContext(f)}
        </div>
      </div>
    </div>
  );
}

export function CoveredCallTable({ rows }: { rows: readonly ZiloRow[] }) {
  const { accounts } = useAccounts();
  const groups = ccGroups(rows);
  const day = useDayChange(groups.map((g) => g.symbol));
  const accountText = (n: unknown) => {
    const a = accounts.find((x) => x.account_number === n);
    return a?.label || (typeof n === 'string' && n ? n : DASH);
  };
  if (rows.length === 0) return <Empty>No covered call candidates yet — run a Covered Call Screen to populate this list.</Empty>;
  const columns: GroupColumn[] = [
    { key: 'score', label: 'Score', cell: (g) => <Score row={g.first} passColor={POS} /> },
    { key: 'symbol', label: 'Symbol', cell: (g) => <b>{g.symbol}</b> },
    { key: 'account', label: 'Account', cell: (g) => accountText(g.first.account_number) },
    { key: 'price', label: 'Price', cell: (g) => money(g.first.current_price) },
    { key: 'day', label: 'Day', cell: (g) => <DayChangeCell pct={day[g.symbol]} /> },
    {
      key: 'basis',
      label: 'Basis',
      cell: ({ first: r }) =>
        r.position_type === 'long_call' ? (
          <>
            <div>{isNum(r.leaps_strike) ? `LEAPS $${r.leaps_strike.toFixed(0)}` : 'LEAPS —'}</div>
            {isNum(r.leaps_debit) && <Sub>{`$${r.leaps_debit.toFixed(2)} debit`}</Sub>}
          </>
        ) : (
          <>
            <div>{money(r.cost_basis)}</div>
            {r.basis_source === 'wheel_cycle' ? <Sub>adj. basis</Sub> : typeof r.basis_source === 'string' && r.basis_source ? <Sub>avg cost</Sub> : null}
          </>
        ),
    },
    {
      key: 'strike',
      label: 'Best Strike',
      cell: ({ first: r }) => (
        <>
          <div>{money(r.strike)}</div>
          {isNum(r.basis_gap_pct) && (
            <Sub>
              {belowMark(r)} {r.basis_gap_pct > 0 ? '+' : ''}
              {r.basis_gap_pct.toFixed(1)}%
            </Sub>
          )}
        </>
      ),
    },
    { key: 'exp', label: 'Exp', cell: (g) => dayText(g.first.expiration) },
    { key: 'dte', label: 'DTE', cell: (g) => days(g.first.dte) },
    { key: 'delta', label: 'δ', keepCase: true, cell: (g) => fixed(g.first.delta, 2) },
    { key: 'iv', label: 'IV', cell: (g) => pct0(g.first.iv) },
    { key: 'yield', label: 'Yield', cell: (g) => <Colored value={g.first.annualized_yield_pct} color={yieldColor}>{`${fixed(g.first.annualized_yield_pct, 1)}%`}</Colored> },
    { key: 'mid', label: 'Mid', cell: (g) => money(g.first.mid) },
    { key: 'contracts', label: 'Contracts', sortable: false, cell: (g) => groupContracts(g) || DASH },
  ];
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <GroupTable
        testId="covered-call-table"
        storageKeys={{ sortKey: 'cc:sortKey', sortDir: 'cc:sortDir', hidden: 'cc:hidden', expanded: 'cc_radar_expanded' }}
        columns={columns}
        groups={groups}
        sort={(gs, key, dir) => sortCcGroups(gs, key, dir, day, accountText)}
        detail={(g) => <CcDetail g={g} />}
      />
      <Legend
        items={[
          ['▲', POS, ' Strike above cost basis — clean assignment'],
          ['▼', WARN, ' Strike below cost basis — premium lowers basis, assignment frees capital'],
        ]}
      />
    </div>
  );
}

function ratioContext(ratio: unknown): ReactNode {
  if (!isNum(ratio)) return <Note title="No ratio data available" color={MUTED} />;
  const p = Math.round(ratio * 100);
  if (ratio >= 0.85) return <Note title={`✓ Strong intrinsic ratio (${p}%)`} color={POS} body="Minimal time value bleed. Deep enough ITM to behave like shares for diagonal spread writing." />;
  if (ratio >= 0.75) return <Note title={`~ Moderate ratio (${p}%)`} color={WARN} body="Acceptable for PMCC but more time value premium paid. Consider a lower strike if available." />;
  return <Note title={`✗ Low ratio (${p}%)`} color={NEG} body="Too much extrinsic value. Strike may not be deep enough ITM for effective PMCC use." />;
}

function LcDetail({ g, sortKey, sortDir, params }: { g: Group; sortKey: string; sortDir: 'asc' | 'desc'; params: ParamObject }) {
  const rows = sortLeapsCandidates(g.rows, sortKey, sortDir);
  const f = g.first;
  const labels = lcCriteriaLabels(params, LONG_CALL_DEFAULTS);
  return (
    <div>
      <div style={tableStyles.caption}>LEAPS Call Candidates</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 20, alignItems: 'flex-start' }}>
        <table style={{ ...tableStyles.subTable, flex: '1 1 560px', width: 'auto' }}>
          <SubHeader labels={['#', 'Strike', 'Expiration', 'DTE', 'Bid', 'Ask', 'Mid', 'δ', 'IV', 'Intrinsic', 'Time Val', 'Ratio', 'OI', 'Score']} cellStyle={tableStyles.subTh} />
          <tbody>
            {rows.map((r, i) => {
              const best = r === f;
              return (
                <tr key={i} style={{ background: best ? 'color-mix(in srgb, var(--color-warning) 10%, transparent)' : undefined }}>
                  <td style={tableStyles.subTd}>
                    {i + 1}
                    {best && <span style={{ color: WARN }}> ★</span>}
                  </td>
                  <td style={tableStyles.subTd}>{strikeText(r.strike)}</td>
                  <td style={tableStyles.subTd}>{dayText(r.expiration)}</td>
                  <td style={tableStyles.subTd}>{days(r.dte)}</td>
                  <td style={tableStyles.subTd}>{money(r.bid)}</td>
                  <td style={tableStyles.subTd}>{money(r.ask)}</td>
                  <td style={tableStyles.subTd}>{money(r.mid)}</td>
                  <td style={tableStyles.subTd}>{fixed(r.delta, 2)}</td>
                  <td style={tableStyles.subTd}>{pct0(r.iv)}</td>
                  <td style={tableStyles.subTd}>{money(r.intrinsic_value)}</td>
                  <td style={tableStyles.subTd}>{money(r.time_value)}</td>
                  <td style={tableStyles.subTd}>
                    <Colored value={r.intrinsic_ratio} color={ratioColor}>{pct0(r.intrinsic_ratio)}</Colored>
                  </td>
                  <td style={tableStyles.subTd}>{isNum(r.open_interest) ? r.open_interest.toLocaleString('en-US') : DASH}</td>
                  <td style={tableStyles.subTd}>
                    <ScoreBadge score={isNum(r.score) ? r.score : null} borderAlpha="30" />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <div style={{ width: 200, flex: 'none' }}>
          <div style={tableStyles.caption}>Best Pick Criteria</div>
          <CriterionCheck label={labels.delta} value={f.delta_ok} />
          <CriterionCheck label={labels.ratio} value={f.intrinsic_ratio_ok} />
          <CriterionCheck label={labels.iv} value={f.iv_ok} />
          <CriterionCheck label={labels.oi} value={f.oi_ok} />
          <CriterionCheck label={labels.spread} value={f.spread_ok} />
        </div>
        <div style={{ width: 240, flex: 'none' }}>
          <div style={tableStyles.caption}>90/10 Split Context</div>
          {ratioContext(f.intrinsic_ratio)}
        </div>
      </div>
    </div>
  );
}

export interface LongCallTableProps {
  rows: readonly ZiloRow[];
  lists: readonly Watchlist[];
  onCopy: CopyToList;
  params: ParamObject;
}

export function LongCallTable({ rows, lists, onCopy, params }: LongCallTableProps) {
  const analyze = useAnalyze();
  const groups = lcGroups(rows);
  const day = useDayChange(groups.map((g) => g.symbol));
  if (groups.length === 0) return <Empty>No long call candidates with a score of 8.0 or better — run a Long Call Screen to populate this list.</Empty>;
  const columns: GroupColumn[] = [
    { key: 'score', label: 'Score', cell: (g) => <Score row={g.first} passColor={WARN} /> },
    { key: 'symbol', label: 'Symbol', cell: (g) => <b>{g.symbol}</b> },
    { key: 'price', label: 'Price', cell: (g) => money(g.first.current_price) },
    { key: 'day', label: 'Day', cell: (g) => <DayChangeCell pct={day[g.symbol]} /> },
    { key: 'strike', label: 'Strike', cell: (g) => money(g.first.strike, 0) },
    { key: 'exp', label: 'Exp', cell: (g) => dayText(g.first.expiration) },
    { key: 'dte', label: 'DTE', cell: (g) => days(g.first.dte) },
    { key: 'delta', label: 'δ', keepCase: true, cell: (g) => fixed(g.first.delta, 2) },
    { key: 'iv', label: 'IV', cell: (g) => pct0(g.first.iv) },
    { key: 'iv_rank', label: 'IV Rank', cell: (g) => <Colored value={g.first.iv_rank} color={ivRankColor}>{`${fixed(g.first.iv_rank, 0)}%`}</Colored> },
    { key: 'ratio', label: 'Ratio', cell: (g) => <Colored value={g.first.intrinsic_ratio} color={ratioColor}>{pct0(g.first.intrinsic_ratio)}</Colored> },
    { key: 'mid', label: 'Mid', cell: (g) => money(g.first.mid) },
    { key: 'oi', label: 'OI', cell: (g) => (isNum(g.first.open_interest) ? g.first.open_interest.toLocaleString('en-US') : DASH) },
  ];
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <GroupTable
        testId="long-call-table"
        storageKeys={{ sortKey: 'lc_sort_key', sortDir: 'lc_sort_dir', hidden: 'lc:hidden', expanded: 'lc_expanded' }}
        columns={columns}
        groups={groups}
        sort={(gs, key, dir) => sortLcGroups(gs, key, dir, day)}
        detail={(g, key, dir) => <LcDetail g={g} sortKey={key} sortDir={dir} params={params} />}
        actions={(g) => (
          <span style={{ display: 'inline-flex', gap: 6 }}>
            <AnalyzeButton symbol={g.symbol} onAnalyze={analyze} />
            <AddToListButton symbol={g.symbol} lists={lists} onCopy={onCopy} />
          </span>
        )}
      />
      <Legend
        items={[
          ['≥85%', POS, ' Ideal intrinsic ratio (90/10 target)'],
          ['75–85%', WARN, ' Acceptable — some extrinsic bleed'],
          ['<75%', NEG, ' Too much time value for PMCC use'],
        ]}
      />
    </div>
  );
}

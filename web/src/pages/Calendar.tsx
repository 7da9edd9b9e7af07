// One month of realized P&L by day, with earnings, ex-dividend and expiry markers, weekly
// totals, and links that open the Trades page on a day's or a week's fills.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { api } from '../api/api';
import { usePolling } from '../api/polling';
import type { PositionRow } from '../api/positionTypes';
import { useAccounts } from '../app/selections/AccountContext';
import { useBook } from '../app/selections/BookContext';
import { useDateRange } from '../app/selections/DateRangeContext';
import { useUnderlying } from '../app/selections/UnderlyingContext';
import {
  calendarMarkers,
  dayLink,
  formatSignedPnl,
  jumpForRange,
  localDateKey,
  monthGrid,
  monthTotals,
  WEEKDAY_HEADERS,
  weekLink,
  weekTotals,
  type DailyPnl,
  type GridDay,
  type RangeSeen,
} from '../lib/calendarGrid';
import { tint } from '../lib/format';
import { signedColor } from '../lib/numberFormat';
import { storeList, storeValue } from '../lib/storedView';
import { TRADES_EXPANDED_KEY, TRADES_GROUP_KEY } from '../lib/tradesView';
import { MONTH_NAMES, stepMonth } from '../widgets/calendar';
import { FirstLoad } from '../widgets/table/FirstLoad';
import { HiddenTitle } from '../widgets/table/toolbar';
import { useTooltip } from '../widgets/Tooltip';

const FOOTER = '* Earnings dates are provisional until confirmed. Ex-dividend dates sourced from Yahoo Finance. Expirations shown for open positions only.';

// A day that realised nothing (only openings, an expiry at zero) is neither green nor red.
const pnlColor = (v: number) => signedColor(v);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

const navButton: CSSProperties = {
  padding: '4px 10px',
  borderRadius: 6,
  border: '1px solid var(--border-muted)',
  background: 'var(--bg-surface)',
  color: 'var(--text-body)',
  fontSize: 12,
  fontWeight: 600,
  cursor: 'pointer',
};

const linkStyle: CSSProperties = {
  padding: 0,
  border: 'none',
  background: 'none',
  color: 'var(--accent-lit)',
  fontSize: 10,
  fontWeight: 700,
  letterSpacing: '0.06em',
  textDecoration: 'underline dotted',
  textUnderlineOffset: 3,
  cursor: 'pointer',
};

function Marker({ symbols, one, many, tooltip, mark }: { symbols: string[]; one: (s: string) => string; many: string; tooltip: string; mark: ReactNode }) {
  const tip = useTooltip(tooltip);
  return (
    <div {...tip} style={{ display: 'flex', alignItems: 'center', gap: 4, fontSize: 9, fontWeight: 700, letterSpacing: '0.04em', color: 'var(--text-muted)', whiteSpace: 'nowrap' }}>
      {mark}
      <span>{symbols.length === 1 ? one(symbols[0]!) : `${symbols.length} ${many}`}</span>
    </div>
  );
}

const fetchEarnings = () => api.earnings<Array<{ symbol?: string; earnings_date?: string }>>(true);
const fetchDividends = () => api.dividends<Array<{ symbol?: string; ex_date?: string }>>(true);

const dot = (color: string) => <span style={{ width: 6, height: 6, flex: 'none', borderRadius: '50%', background: color }} />;

// The week column stays at the right edge while a narrow window scrolls the days under it, so
// the Weekly P&L is always in view.
const WEEK_STICKY: CSSProperties = { position: 'sticky', right: 0, zIndex: 1, boxShadow: '-1px 0 0 var(--border)' };

export default function Calendar() {
  const navigate = useNavigate();
  const { current: account } = useAccounts();
  const { bookId } = useBook();
  const { underlying } = useUnderlying();
  const { range } = useDateRange();

  const today = new Date();
  const todayKey = localDateKey(today);
  const [shown, setShown] = useState({ year: today.getFullYear(), month: today.getMonth() });

  // A range chosen in the sidebar while the page is open moves the grid to it.
  const lastRange = useRef<RangeSeen | null>(null);
  useEffect(() => {
    const next = { preset: range.preset, from: range.from, to: range.to };
    const jump = jumpForRange(lastRange.current, next);
    lastRange.current = next;
    if (jump) setShown(jump);
  }, [range.preset, range.from, range.to]);

  // A fetcher stays the same object until what it asks for changes: a new one starts a new load.
  const daily = usePolling(useCallback(() => api.calendar<DailyPnl[]>(account, underlying, bookId), [account, underlying, bookId]));
  const earnings = usePolling(fetchEarnings);
  const dividends = usePolling(fetchDividends);
  const positions = usePolling(useCallback(() => api.positions<PositionRow[]>(account, 'open', bookId), [account, bookId]));

  const answer = Array.isArray(daily.data) ? daily.data : [];
  const byDate = new Map(answer.map((d) => [d.date, d]));
  const markers = calendarMarkers(
    Array.isArray(earnings.data) ? earnings.data : [],
    Array.isArray(dividends.data) ? dividends.data : [],
    Array.isArray(positions.data) ? positions.data : [],
  );
  const rows = monthGrid(shown.year, shown.month);
  const totals = monthTotals(answer, shown.year, shown.month);
  const ranged = range.preset !== 'today';

  const openTrades = (link: { groupBy: string; expanded: string[] }) => {
    storeValue(TRADES_GROUP_KEY, link.groupBy);
    storeList(TRADES_EXPANDED_KEY, link.expanded);
    void navigate('/trades');
  };

  const dayCell = (d: GridDay) => {
    const entry = byDate.get(d.date);
    const dimmed = ranged && ((range.from !== null && d.date < range.from) || (range.to !== null && d.date > range.to));
    const traded = d.inMonth && entry !== undefined && entry.trade_count > 0;
    const isToday = d.date === todayKey;
    const earn = markers.earnings.get(d.date);
    const exDiv = markers.exDividends.get(d.date);
    const expiring = markers.expiries.get(d.date);
    return (
      <div
        key={d.date}
        data-date={d.date}
        style={{
          minHeight: 110,
          padding: 8,
          display: 'flex',
          flexDirection: 'column',
          gap: 4,
          borderRight: '1px solid var(--border)',
          borderBottom: '1px solid var(--border)',
          background: traded && !dimmed ? tint(pnlColor(entry.pnl), 6) : undefined,
          opacity: dimmed ? 0.35 : 1,
          minWidth: 0,
        }}
      >
        <span
          data-day-number
          style={{
            width: 26,
            height: 26,
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            borderRadius: '50%',
            fontSize: 12,
            background: isToday ? 'var(--accent)' : undefined,
            color: isToday ? '#ffffff' : d.inMonth ? 'var(--text-muted)' : 'var(--text-faint)',
            fontWeight: isToday ? 700 : 500,
          }}
        >
          {d.day}
        </span>
        {traded && (
          <>
            <span style={{ fontSize: 13, fontWeight: 700, color: pnlColor(entry.pnl), whiteSpace: 'nowrap' }}>
              {formatSignedPnl(entry.pnl)}
            </span>
            <span>
              <button type="button" style={linkStyle} onClick={() => openTrades(dayLink(d.date))}>
                {plural(entry.trade_count, 'TRADE', 'TRADES')}
              </button>
            </span>
          </>
        )}
        <div style={{ marginTop: 'auto', display: 'flex', flexDirection: 'column', gap: 2 }}>
          {earn && <Marker symbols={earn} one={(s) => s} many="EARNINGS" tooltip={earn.join(', ')} mark={dot('var(--color-warning)')} />}
          {exDiv && <Marker symbols={exDiv} one={(s) => `${s} EX-DIV`} many="EX-DIV" tooltip={`Ex-div: ${exDiv.join(', ')}`} mark={dot('var(--color-positive)')} />}
          {expiring && (
            <Marker
              symbols={expiring}
              one={(s) => `${s} EXPIRES`}
              many="EXPIRIES"
              tooltip={expiring.join(', ')}
              mark={<span style={{ width: 6, height: 6, flex: 'none', borderRadius: 1, background: 'var(--accent)' }} />}
            />
          )}
        </div>
      </div>
    );
  };

  const weekCell = (row: GridDay[]) => {
    const w = weekTotals(row, byDate);
    return (
      <div
        key={`w:${row[0]!.date}`}
        data-week={row[0]!.date}
        style={{ ...WEEK_STICKY, minHeight: 110, padding: 10, display: 'flex', flexDirection: 'column', gap: 4, borderBottom: '1px solid var(--border)', background: 'var(--bg-surface)' }}
      >
        <span style={{ fontSize: 9, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)' }}>Weekly P&amp;L</span>
        {w.trades > 0 ? (
          <>
            <span style={{ fontSize: 14, fontWeight: 700, color: pnlColor(w.pnl) }}>{formatSignedPnl(w.pnl)}</span>
            <span>
              <button type="button" style={linkStyle} onClick={() => openTrades(weekLink(row))}>
                {plural(w.trades, 'TRADE', 'TRADES')}
              </button>
            </span>
            <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.06em', color: 'var(--text-muted)' }}>{plural(w.days, 'DAY', 'DAYS')}</span>
          </>
        ) : (
          <>
            <span style={{ fontSize: 14, fontWeight: 700, color: 'var(--text-faint)' }}>$0.00</span>
            <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.06em', color: 'var(--text-faint)' }}>NO TRADES</span>
          </>
        )}
      </div>
    );
  };

  return (
    <div style={{ padding: '18px 24px 24px', display: 'flex', flexDirection: 'column', gap: 14 }}>
      <HiddenTitle text="Calendar" />
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
        <span data-testid="calendar-month" style={{ fontSize: 22, fontWeight: 700, color: 'var(--text-primary)' }}>
          {MONTH_NAMES[shown.month]} {shown.year}
        </span>
        {ranged && (
          <span style={{ padding: '3px 9px', borderRadius: 999, background: tint('var(--accent)', 14), color: 'var(--accent-lit)', fontSize: 11, fontWeight: 600 }}>{range.label}</span>
        )}
        <button type="button" style={navButton} onClick={() => setShown({ year: today.getFullYear(), month: today.getMonth() })}>
          Today
        </button>
        <button type="button" aria-label="Previous month" style={navButton} onClick={() => setShown(stepMonth(shown, -1))}>
          ‹
        </button>
        <button type="button" aria-label="Next month" style={navButton} onClick={() => setShown(stepMonth(shown, 1))}>
          ›
        </button>
        <div style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 18 }}>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            <span style={{ fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>TRADED DAYS</span>
            <span data-testid="traded-days" style={{ fontSize: 14, fontWeight: 700, color: 'var(--text-primary)' }}>
              {totals.tradedDays} days
            </span>
          </div>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            <span style={{ fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>MONTHLY P&amp;L</span>
            <span
              data-testid="monthly-pnl"
              style={{ padding: '2px 10px', borderRadius: 999, background: pnlColor(totals.pnl), color: '#ffffff', fontSize: 13, fontWeight: 700 }}
            >
              {formatSignedPnl(totals.pnl)}
            </span>
          </div>
        </div>
      </div>
      <FirstLoad loaded={daily.data !== null} error={daily.error} onRetry={() => void daily.refresh()}>
        {() => (
          // A day is at least as wide as its figures and markers: a narrow window scrolls the
          // month sideways rather than cut them.
          <div style={{ overflowX: 'auto', borderRadius: 8 }}>
          <div
            role="grid"
            aria-label="Month"
            style={{
              display: 'grid',
              gridTemplateColumns: 'repeat(7, minmax(max-content, 1fr)) minmax(max-content, 160px)',
              width: 'max-content',
              minWidth: '100%',
              boxSizing: 'border-box',
              border: '1px solid var(--border)',
              borderRadius: 8,
              // Clipped without becoming a scroller of its own, so the week column sticks to the outer one.
              overflow: 'clip',
            }}
          >
            {[...WEEKDAY_HEADERS, 'WEEK'].map((h) => (
              <div
                key={h}
                style={{ ...(h === 'WEEK' ? WEEK_STICKY : {}), padding: '8px 10px', fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)', background: 'var(--th-bg)', borderBottom: '1px solid var(--border)' }}
              >
                {h}
              </div>
            ))}
            {rows.map((row) => [...row.map(dayCell), weekCell(row)])}
          </div>
          </div>
        )}
      </FirstLoad>
      <div style={{ fontSize: 11, color: 'var(--text-dim)' }}>{FOOTER}</div>
    </div>
  );
}

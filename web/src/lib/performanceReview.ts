// The written summary of the Performance page's figures that "Ask Tamsel" hands to the chat.

import {
  annualRates,
  cycleStreaks,
  cyclesByReturn,
  profitFactor,
  topRates,
  totalPnl,
  underlyingOf,
  type CycleReturn,
  type MetricsAnswer,
  type UnderlyingPnl,
} from './performance';

export const REVIEW_WITHOUT_METRICS = 'Please review my trading performance.';
export const REVIEW_CLOSING = 'Please identify patterns, highlight strengths, flag concerns, and suggest specific improvements.';

/** "$1,235": the absolute value with 0 decimals in en-US. */
const money = (v: number) => `$${Math.abs(v).toLocaleString('en-US', { minimumFractionDigits: 0, maximumFractionDigits: 0 })}`;
/** "+$120" or "-$45". */
const signed = (v: number) => `${v >= 0 ? '+' : '-'}${money(v)}`;

const cycleText = (c: CycleReturn) => `${underlyingOf(c)} ${signed(c.total_return)}(${c.days}d)`;

export interface ReviewInput {
  /** The effective metrics (those of the underlying when one is set); null before they load. */
  metrics: MetricsAnswer | null;
  /** The range's label, or null for the whole history ("today"). */
  rangeLabel: string | null;
  underlying: string | null;
  /** The by-underlying table's rows in their shown order. */
  tableRows: readonly UnderlyingPnl[];
}

/** The review, one line per figure the page has; lines without data are left out. */
export function performanceReviewPrompt({ metrics, rangeLabel, underlying, tableRows }: ReviewInput): string {
  if (!metrics) return REVIEW_WITHOUT_METRICS;
  const cycles = metrics.cycle_returns ?? [];
  const lines = [`Performance review — ${rangeLabel ?? 'All time'}${underlying ? ` | ${underlying} only` : ''}`];
  lines.push(
    `${metrics.total_cycles} positions | ${metrics.win_rate.toFixed(1)}% win rate (${metrics.wins}W ${metrics.losses}L) | ` +
      `avg ${signed(metrics.avg_return)}/cycle | avg ${metrics.avg_duration.toFixed(0)}d`,
  );
  const pf = profitFactor(cycles);
  if (pf) {
    const factor = pf.factor === null ? '—' : `${pf.factor.toFixed(2)}x`;
    const win = pf.avgWin === null ? '—' : `+${money(pf.avgWin)}`;
    const loss = pf.avgLoss === null ? '—' : `-${money(pf.avgLoss)}`;
    lines.push(`Risk: PF ${factor} | avg win ${win} | avg loss ${loss}`);
  }
  const streaks = cycleStreaks(cycles);
  if (streaks) {
    lines.push(`Streaks: current ${streaks.current}${streaks.currentWin ? 'W' : 'L'} | best ${streaks.bestWins}W/${streaks.bestLosses}L`);
  }
  if (cycles.length > 0) {
    lines.push(`Best cycles: ${cyclesByReturn(cycles, 'desc').slice(0, 5).map(cycleText).join(', ')}`);
    lines.push(`Worst cycles: ${cyclesByReturn(cycles, 'asc').slice(0, 5).map(cycleText).join(', ')}`);
  }
  const rates = topRates(annualRates(cycles));
  if (rates.length > 0) lines.push(`Ann. rates: ${rates.map((r) => `${r.underlying} ${signed(r.rate)}/yr`).join(', ')}`);
  if (tableRows.length > 0) {
    lines.push(`By underlying: ${tableRows.slice(0, 10).map((r) => `${r.symbol} ${signed(totalPnl(r))}`).join(', ')}`);
  }
  lines.push(REVIEW_CLOSING);
  return lines.join('\n');
}

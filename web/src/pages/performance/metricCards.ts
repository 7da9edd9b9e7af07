// What each metric card of the Performance page shows, from the effective metrics.

import type { MetricCardKey } from '../../lib/performanceLayout';
import { formatMoney } from '../../lib/numberFormat';
import type { MetricsAnswer, ProfitFactor, Streaks } from '../../lib/performance';

export const PROFIT_FACTOR_TIP =
  'Gross winning dollars divided by gross losing dollars across completed cycles. Above 1 means winners outweigh losers; ≥2 is generally considered strong.';

const POSITIVE = 'var(--color-positive)';
const NEGATIVE = 'var(--color-negative)';
const DASH = '—';

export interface MetricCardFace {
  label: string;
  value: string;
  sub?: string;
  color?: string;
  tooltip?: string;
}

export interface MetricCardInput {
  metrics: MetricsAnswer;
  streaks: Streaks | null;
  /** Null without cycles. */
  profit: ProfitFactor | null;
  underlyingSet: boolean;
}

/** The face of one card, or null when its data is missing and the card is not drawn. */
export function metricCardFace(key: MetricCardKey, { metrics: m, streaks, profit, underlyingSet }: MetricCardInput): MetricCardFace | null {
  switch (key) {
    case 'win_rate':
      return { label: 'WIN RATE', value: `${m.win_rate.toFixed(1)}%`, sub: `${m.wins}W · ${m.losses}L`, color: m.win_rate >= 50 ? POSITIVE : NEGATIVE };
    case 'positions':
      return { label: underlyingSet ? 'POSITIONS' : 'POSITIONS TRADED', value: String(m.total_cycles) };
    case 'avg_return':
      return { label: 'AVG CYCLE RETURN', value: formatMoney(m.avg_return, { sign: true }), color: m.avg_return >= 0 ? POSITIVE : NEGATIVE };
    case 'avg_duration':
      return { label: 'AVG DURATION', value: `${m.avg_duration.toFixed(0)}d` };
    case 'streak':
      if (!streaks) return null;
      return {
        label: 'CURRENT STREAK',
        value: `${streaks.current} ${streaks.currentWin ? 'W' : 'L'}`,
        sub: streaks.currentWin ? 'wins in a row' : 'losses in a row',
        color: streaks.currentWin ? POSITIVE : NEGATIVE,
      };
    case 'best_streak':
      if (!streaks) return null;
      return { label: 'BEST STREAK', value: `${streaks.bestWins}W · ${streaks.bestLosses}L`, sub: 'longest win · loss run' };
    case 'profit_factor': {
      if (!profit) return null;
      const f = profit.factor;
      if (f === null) return { label: 'PROFIT FACTOR', value: DASH, tooltip: PROFIT_FACTOR_TIP };
      const [sub, color] = f >= 2 ? ['Strong', POSITIVE] : f >= 1 ? ['Positive', 'var(--color-interest)'] : ['Negative', NEGATIVE];
      return { label: 'PROFIT FACTOR', value: `${f.toFixed(2)}×`, sub, color, tooltip: PROFIT_FACTOR_TIP };
    }
    case 'avg_win':
      if (!profit) return null;
      return { label: 'AVG WIN', value: profit.avgWin === null ? DASH : `+${formatMoney(profit.avgWin)}`, color: POSITIVE };
    case 'avg_loss':
      if (!profit) return null;
      return { label: 'AVG LOSS', value: profit.avgLoss === null ? DASH : `\u2212${formatMoney(profit.avgLoss)}`, color: NEGATIVE };
  }
}

// Cycles of the metrics answer shared by the Performance page's tests: AAPL won then lost,
// KO won twice; completion times out of answer order.
import type { CycleReturn, MetricsAnswer } from '../lib/performance';

export const cycleReturn = (underlying: string, total_return: number, days: number, completed_at: string | null = null, symbol = `${underlying.padEnd(6)}250117P00100000`): CycleReturn => ({
  symbol,
  underlying_symbol: underlying,
  total_return,
  days,
  win: total_return > 0,
  completed_at,
});

export const METRICS: MetricsAnswer = {
  total_cycles: 4,
  wins: 3,
  losses: 1,
  win_rate: 75,
  avg_return: 52.5,
  avg_duration: 20,
  cycle_returns: [
    cycleReturn('AAPL', 120, 14, '2025-01-10'),
    cycleReturn('AAPL', -45, 21, '2025-02-01'),
    cycleReturn('KO', 60, 30, '2025-01-20'),
    cycleReturn('KO', 75, 15, '2025-03-01'),
  ],
};

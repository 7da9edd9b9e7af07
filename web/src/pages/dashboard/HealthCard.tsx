import { formatMoney } from '../../lib/numberFormat';
import { StatCard } from '../../widgets/StatCard';
import { HEALTH_SLIDES } from './cardLayout';
import type { SummaryAnswer } from './types';

function slideValue(summary: SummaryAnswer, slide: number): string {
  if (slide === 1) return formatMoney(summary.csp_notional);
  if (slide === 2) {
    const pct = summary.capital_utilization_pct;
    return typeof pct === 'number' && Number.isFinite(pct) ? `${pct.toFixed(1)}%` : '—';
  }
  return formatMoney(summary.buying_power);
}

/** One figure of the account's capital at a time; a click shows the next. */
export function HealthCard({ summary, slide, onNext }: { summary: SummaryAnswer; slide: number; onNext: () => void }) {
  return (
    <StatCard
      label="Portfolio Health"
      value={slideValue(summary, slide)}
      sub={HEALTH_SLIDES[slide]}
      dotCount={HEALTH_SLIDES.length}
      activeDot={slide}
      onClick={onNext}
    />
  );
}

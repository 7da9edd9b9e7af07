import { cashMonthEntries, type CashMonth } from '../../lib/cashFlow';
import { monthLabel } from '../../lib/performance';
import { ChartTooltipBox } from './ChartTooltipBox';

/** A month of the cash-flow chart: every series that moved, in its colour. */
export function CashFlowTooltip({ month }: { month: CashMonth }) {
  return (
    <ChartTooltipBox>
      <div style={{ color: 'var(--text-primary)', fontWeight: 700, marginBottom: 2 }}>{monthLabel(month.month)}</div>
      {cashMonthEntries(month).map((e) => (
        <div key={e.label} style={{ display: 'flex', justifyContent: 'space-between', gap: 14 }}>
          <span style={{ color: e.color }}>{e.label}</span>
          <span style={{ color: 'var(--text-body)' }}>{e.text}</span>
        </div>
      ))}
    </ChartTooltipBox>
  );
}

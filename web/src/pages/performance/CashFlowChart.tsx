import { Bar, BarChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { CASH_FLOW_SERIES, type CashMonth } from '../../lib/cashFlow';
import { monthLabel } from '../../lib/performance';
import { CashFlowTooltip } from './CashFlowTooltip';
import { AXIS_LINE, AXIS_TICK, barAxis } from './chartAxis';
import { Panel } from './Panel';

/** Money in stacked above 0 and money out below, month by month. */
export function CashFlowChart({ months, rangeLabel }: { months: readonly CashMonth[]; rangeLabel: string | null }) {
  // The stacks' heights: money in above 0, money out below.
  const stackSum = (m: CashMonth, sign: 1 | -1) => CASH_FLOW_SERIES.reduce((s, x) => {
    const v = m[x.key];
    return typeof v === 'number' && Number.isFinite(v) && Math.sign(v) === sign ? s + v : s;
  }, 0);
  const axis = barAxis(months.flatMap((m) => [stackSum(m, 1), stackSum(m, -1)]));
  return (
    <Panel caption="MONTHLY CASH FLOW" note={rangeLabel} label="Monthly cash flow">
      <div style={{ height: 180, marginTop: 8 }}>
        <ResponsiveContainer width="100%" height="100%">
          <BarChart data={[...months]} stackOffset="sign" margin={{ top: 4, right: 8, bottom: 0, left: 0 }}>
            <XAxis dataKey="month" tick={AXIS_TICK} axisLine={AXIS_LINE} tickLine={false} tickFormatter={monthLabel} />
            <YAxis width={48} tick={AXIS_TICK} axisLine={false} tickLine={false} ticks={axis.ticks} domain={axis.domain} tickFormatter={axis.label} />
            <ReferenceLine y={0} stroke="var(--border-muted)" />
            <Tooltip
              cursor={{ fill: 'var(--accent-hover)' }}
              content={({ active, payload }) => {
                const m = payload?.[0]?.payload as CashMonth | undefined;
                return active && m ? <CashFlowTooltip month={m} /> : null;
              }}
            />
            {CASH_FLOW_SERIES.map((s) => (
              <Bar key={s.key} dataKey={s.key} name={s.label} stackId="cash" barSize={22} fill={s.color} fillOpacity={0.85} isAnimationActive={false} />
            ))}
          </BarChart>
        </ResponsiveContainer>
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: '4px 14px', marginTop: 6, fontSize: 11, color: 'var(--text-muted)' }}>
        {CASH_FLOW_SERIES.map((s) => (
          <span key={s.key} style={{ whiteSpace: 'nowrap' }}>
            <span style={{ color: s.color }}>●</span> {s.label}
          </span>
        ))}
      </div>
    </Panel>
  );
}

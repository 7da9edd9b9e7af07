import { Bar, BarChart, Cell, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { MonthlyPnl } from '../../lib/performance';
import { signedAmount } from '../../lib/positionsView';
import { AXIS_LINE, AXIS_TICK, barAxis } from './chartAxis';
import { ChartTooltipBox } from './ChartTooltipBox';
import { Panel } from './Panel';

const bySign = (v: number) => (v >= 0 ? 'var(--color-positive)' : 'var(--color-negative)');

/** Realized P&L by month, each bar in the colour of its sign. */
export function MonthlySection({ months, rangeLabel }: { months: readonly MonthlyPnl[]; rangeLabel: string | null }) {
  const axis = barAxis(months.map((m) => m.pnl));
  return (
    <Panel caption="MONTHLY REALIZED P&L" note={rangeLabel} label="Monthly realized P&L">
      <div style={{ height: 130, marginTop: 8 }}>
        <ResponsiveContainer width="100%" height="100%">
          <BarChart data={[...months]} margin={{ top: 4, right: 8, bottom: 0, left: 0 }}>
            <XAxis dataKey="label" tick={AXIS_TICK} axisLine={AXIS_LINE} tickLine={false} />
            <YAxis width={44} tick={AXIS_TICK} axisLine={false} tickLine={false} ticks={axis.ticks} domain={axis.domain} tickFormatter={axis.label} />
            <ReferenceLine y={0} stroke="var(--border-muted)" />
            <Tooltip
              cursor={{ fill: 'var(--accent-hover)' }}
              content={({ active, payload }) => {
                const m = payload?.[0]?.payload as MonthlyPnl | undefined;
                if (!active || !m) return null;
                return (
                  <ChartTooltipBox>
                    <div style={{ color: 'var(--text-muted)' }}>{m.label}</div>
                    <div style={{ color: bySign(m.pnl), fontWeight: 700 }}>{signedAmount(m.pnl)}</div>
                  </ChartTooltipBox>
                );
              }}
            />
            <Bar dataKey="pnl" barSize={22} isAnimationActive={false}>
              {months.map((m) => (
                <Cell key={m.month} fill={bySign(m.pnl)} fillOpacity={0.85} />
              ))}
            </Bar>
          </BarChart>
        </ResponsiveContainer>
      </div>
    </Panel>
  );
}

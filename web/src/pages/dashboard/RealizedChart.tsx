import { useId } from 'react';
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis, type DotItemDotProps, type TooltipContentProps } from 'recharts';
import type { NameType, ValueType } from 'recharts/types/component/DefaultTooltipContent';
import { formatDate } from '../../lib/format';
import { formatMoney } from '../../lib/numberFormat';
import { useChartColors } from './chartColors';
import { dateAxisTick, moneyAxis } from '../../lib/chartAxes';
import { fillStops, zeroSplit } from './chartRules';
import type { HistoryPoint } from './types';

const CHART_HEIGHT = 140;

/** The hovered point: its date and value. */
function MoneyTooltip({ active, payload }: Pick<TooltipContentProps<ValueType, NameType>, 'active' | 'payload'>) {
  const point = active ? (payload?.[0]?.payload as HistoryPoint | undefined) : undefined;
  if (!point) return null;
  return (
    <div style={{ padding: '6px 10px', borderRadius: 6, border: '1px solid var(--border-muted)', background: 'var(--bg-elevated)', fontSize: 11 }}>
      <div style={{ color: 'var(--text-muted)' }}>{formatDate(point.date)}</div>
      <div style={{ fontWeight: 700, color: 'var(--text-primary)' }}>{formatMoney(point.cumulative)}</div>
    </div>
  );
}

/** Cumulative realized P&L; line and fill turn from the positive to the negative colour at zero. */
export function RealizedChart({ points }: { points: readonly HistoryPoint[] }) {
  const id = useId().replace(/:/g, '');
  const colors = useChartColors();
  const values = points.map((p) => p.cumulative);
  const split = zeroSplit(values);
  const axis = moneyAxis(values);
  const dateTick = dateAxisTick(points.map((p) => p.date));
  const last = points.length - 1;
  const colorOf = (positive: boolean) => (positive ? colors.positive : colors.negative);
  // A line of one sign gets a plain colour: a gradient over a flat line's empty box would not draw.
  const stroke = split === 0 ? colors.negative : split === 1 ? colors.positive : `url(#${id}-line)`;
  const dot = (props: DotItemDotProps) => {
    if (props.index !== last || typeof props.cx !== 'number' || typeof props.cy !== 'number') return <g key={props.index} />;
    return <circle key={props.index} cx={props.cx} cy={props.cy} r={2.5} fill={colorOf(points[last]!.cumulative >= 0)} stroke="none" />;
  };
  return (
    <div data-testid="realized-chart" style={{ width: '100%', height: CHART_HEIGHT }}>
      <ResponsiveContainer width="100%" height={CHART_HEIGHT}>
        <AreaChart data={[...points]} margin={{ top: 6, right: 8, bottom: 0, left: 0 }}>
          <defs>
            <linearGradient id={`${id}-fill`} x1="0" y1="0" x2="0" y2="1">
              {fillStops(split).map((s, i) => (
                <stop key={i} offset={s.offset} stopColor={colorOf(s.positive)} stopOpacity={s.opacity} />
              ))}
            </linearGradient>
            <linearGradient id={`${id}-line`} x1="0" y1="0" x2="0" y2="1">
              <stop offset={0} stopColor={colors.positive} />
              <stop offset={split} stopColor={colors.positive} />
              <stop offset={split} stopColor={colors.negative} />
              <stop offset={1} stopColor={colors.negative} />
            </linearGradient>
          </defs>
          <CartesianGrid stroke={colors.grid} strokeDasharray="3 3" vertical={false} />
          <XAxis dataKey="date" tickFormatter={dateTick} tick={{ fill: colors.dim, fontSize: 10 }} tickLine={false} axisLine={false} minTickGap={24} />
          <YAxis
            width={52}
            domain={axis.domain[0] === axis.domain[1] ? undefined : axis.domain}
            ticks={axis.ticks}
            tickFormatter={axis.label} tick={{ fill: colors.dim, fontSize: 10 }} tickLine={false} axisLine={false} />
          <Tooltip content={MoneyTooltip} cursor={{ stroke: colors.dim, strokeDasharray: '3 3' }} />
          <Area
            type="monotone"
            dataKey="cumulative"
            stroke={stroke}
            strokeWidth={1.5}
            fill={`url(#${id}-fill)`}
            dot={dot}
            activeDot={{ r: 3 }}
            isAnimationActive={false}
          />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

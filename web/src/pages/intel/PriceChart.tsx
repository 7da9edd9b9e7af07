import { formatDate } from '../../lib/format';
import { useId } from 'react';
import { Area, AreaChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { dateAxisTick } from '../../lib/chartAxes';
import { niceTicks, tickDecimals } from './chartRules';
import { axisTick, svgId, tooltipBox, tooltipLabel } from './chartTheme';
import type { PricePoint } from './types';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The closes over the range: green when the last close is at least the first, else red. */
export function PriceChart({ data }: { data: PricePoint[] }) {
  const gradient = svgId(useId(), 'price-fill');
  const closes = data.map((p) => p.close).filter(isNum);
  const first = closes[0] ?? 0;
  const last = closes.at(-1) ?? 0;
  const up = last >= first;
  const line = up ? '#4ade80' : '#f87171';
  const fill = up ? '#22c55e' : '#ef4444';
  const { ticks, low, high, step } = niceTicks(Math.min(...closes), Math.max(...closes), 5);
  const decimals = tickDecimals(step);
  const tick = axisTick();
  return (
    <div data-chart="price" style={{ height: 120 }}>
      <ResponsiveContainer width="100%" height={120}>
        <AreaChart data={data} margin={{ top: 6, right: 8, bottom: 0, left: 0 }}>
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={fill} stopOpacity={0.35} />
              <stop offset="100%" stopColor={fill} stopOpacity={0} />
            </linearGradient>
          </defs>
          <XAxis dataKey="date" tickFormatter={dateAxisTick(data.map((p) => p.date))} tick={tick} tickLine={false} axisLine={false} minTickGap={48} height={16} />
          <YAxis
            domain={[low, high]}
            ticks={ticks}
            tick={tick}
            tickLine={false}
            axisLine={false}
            width={52}
            tickFormatter={(v: number) => v.toFixed(decimals)}
          />
          <Tooltip
            contentStyle={tooltipBox}
            labelStyle={tooltipLabel}
            labelFormatter={(d) => formatDate(String(d))}
            formatter={(v) => [`$${Number(v).toFixed(2)}`, 'Close']}
          />
          <Area type="monotone" dataKey="close" stroke={line} strokeWidth={1.5} fill={`url(#${gradient})`} dot={false} isAnimationActive={false} />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

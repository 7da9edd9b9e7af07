import { formatDate } from '../../lib/format';
import { Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { axisTick, tooltipBox, tooltipLabel } from './chartTheme';
import type { RsiPoint } from './types';

/** RSI (14) from 0 to 100, with the overbought, oversold and middle lines. */
export function RsiChart({ data }: { data: RsiPoint[] }) {
  const tick = axisTick();
  return (
    <div data-chart="rsi" style={{ height: 90 }}>
      <ResponsiveContainer width="100%" height={90}>
        <LineChart data={data} margin={{ top: 6, right: 8, bottom: 0, left: 0 }}>
          <XAxis dataKey="date" hide />
          <YAxis domain={[0, 100]} ticks={[30, 50, 70]} tick={tick} tickLine={false} axisLine={false} width={52} />
          <ReferenceLine y={70} stroke="#ef444440" strokeDasharray="3 3" />
          <ReferenceLine y={30} stroke="#22c55e40" strokeDasharray="3 3" />
          <ReferenceLine y={50} stroke="#2a2a3a" strokeDasharray="3 3" />
          <Tooltip contentStyle={tooltipBox} labelStyle={tooltipLabel} labelFormatter={(d) => formatDate(String(d))} formatter={(v) => [Number(v).toFixed(1), 'RSI']} />
          <Line type="monotone" dataKey="rsi" stroke="#f59e0b" strokeWidth={1.5} dot={false} isAnimationActive={false} />
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}

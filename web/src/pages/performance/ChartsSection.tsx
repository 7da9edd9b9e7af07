import { Bar, BarChart, Cell, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { UnderlyingPnl } from '../../lib/performance';
import { formatMoney } from '../../lib/numberFormat';
import { sortRows } from '../../lib/tableGroups';
import { AXIS_LINE, AXIS_TICK, barAxis } from './chartAxis';
import { ChartTooltipBox } from './ChartTooltipBox';
import { Panel } from './Panel';

const POSITIVE = 'var(--color-positive)';
const NEGATIVE = 'var(--color-negative)';

export interface ChartsSectionProps {
  wins: number;
  losses: number;
  /** Whether the effective metrics have cycles (the donut needs some). */
  hasCycles: boolean;
  byUnderlying: readonly UnderlyingPnl[];
  underlying: string | null;
  onToggleUnderlying: (symbol: string) => void;
}

interface Slice {
  name: string;
  value: number;
  color: string;
}

function WinLoss({ wins, losses }: { wins: number; losses: number }) {
  const data: Slice[] = [
    { name: 'Wins', value: wins, color: POSITIVE },
    { name: 'Losses', value: losses, color: NEGATIVE },
  ];
  return (
    <Panel caption="WIN / LOSS" label="Win / loss" style={{ flex: 'none', width: 220 }}>
      <div style={{ display: 'flex', justifyContent: 'center' }}>
        <PieChart width={180} height={140}>
          <Pie data={data} dataKey="value" nameKey="name" innerRadius={45} outerRadius={65} stroke="none" isAnimationActive={false}>
            {data.map((d) => (
              <Cell key={d.name} fill={d.color} fillOpacity={0.85} />
            ))}
          </Pie>
          <Tooltip
            content={({ active, payload }) => {
              const p = payload?.[0];
              if (!active || !p) return null;
              return (
                <ChartTooltipBox>
                  {String(p.name)}: {String(p.value)}
                </ChartTooltipBox>
              );
            }}
          />
        </PieChart>
      </div>
      <div style={{ display: 'flex', justifyContent: 'center', gap: 14, fontSize: 11, color: 'var(--text-muted)' }}>
        <span>
          <span style={{ color: POSITIVE }}>●</span> {wins} wins
        </span>
        <span>
          <span style={{ color: NEGATIVE }}>●</span> {losses} losses
        </span>
      </div>
    </Panel>
  );
}

interface RealizedBar {
  symbol: string;
  realized: number;
}

function RealizedByUnderlying({ bars, underlying, onToggleUnderlying }: { bars: RealizedBar[]; underlying: string | null; onToggleUnderlying: (s: string) => void }) {
  const axis = barAxis(bars.map((b) => b.realized));
  return (
    <Panel caption="REALIZED P&L BY UNDERLYING" label="Realized P&L by underlying" style={{ flex: 1 }}>
      <div style={{ height: 140, marginTop: 8 }}>
        <ResponsiveContainer width="100%" height="100%">
          <BarChart data={bars} margin={{ top: 4, right: 8, bottom: 0, left: 0 }}>
            <XAxis
              dataKey="symbol"
              tick={AXIS_TICK}
              axisLine={AXIS_LINE}
              tickLine={false}
              interval={0}
              tickFormatter={(s: string) => (underlying && s !== underlying ? '' : s)}
            />
            <YAxis width={44} tick={AXIS_TICK} axisLine={false} tickLine={false} ticks={axis.ticks} domain={axis.domain} tickFormatter={axis.label} />
            <Tooltip
              cursor={{ fill: 'var(--accent-hover)' }}
              content={({ active, payload }) => {
                const p = payload?.[0]?.payload as RealizedBar | undefined;
                if (!active || !p) return null;
                return (
                  <ChartTooltipBox>
                    <strong style={{ color: 'var(--text-primary)' }}>{p.symbol}</strong> {formatMoney(p.realized)}
                  </ChartTooltipBox>
                );
              }}
            />
            <Bar dataKey="realized" barSize={20} isAnimationActive={false} cursor="pointer" onClick={(d) => onToggleUnderlying((d.payload as RealizedBar).symbol)}>
              {bars.map((b) => (
                <Cell
                  key={b.symbol}
                  fill={b.realized >= 0 ? POSITIVE : NEGATIVE}
                  fillOpacity={underlying && b.symbol !== underlying ? 0 : 0.8}
                />
              ))}
            </Bar>
          </BarChart>
        </ResponsiveContainer>
      </div>
    </Panel>
  );
}

/** The win/loss donut and the realized P&L of each underlying. */
export function ChartsSection({ wins, losses, hasCycles, byUnderlying, underlying, onToggleUnderlying }: ChartsSectionProps) {
  const bars = sortRows(
    byUnderlying.flatMap((r) => (typeof r.realized === 'number' && Number.isFinite(r.realized) && r.realized !== 0 ? [{ symbol: r.symbol, realized: r.realized }] : [])),
    (b) => b.realized,
    'desc',
  );
  const showBars = bars.length > 0 && (!underlying || bars.some((b) => b.symbol === underlying));
  if (!hasCycles && !showBars) return null;
  return (
    <div style={{ display: 'flex', gap: 10, alignItems: 'stretch' }}>
      {hasCycles && <WinLoss wins={wins} losses={losses} />}
      {showBars && <RealizedByUnderlying bars={bars} underlying={underlying} onToggleUnderlying={onToggleUnderlying} />}
    </div>
  );
}

import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { Bar, BarChart, Cell, Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { useTooltip } from '../../widgets/Tooltip';
import { draggedMacdHeight } from './chartRules';
import { axisTick } from './chartTheme';
import { MacdTooltip } from './MacdTooltip';
import type { MacdPoint } from './types';

export interface MacdChartProps {
  data: MacdPoint[];
  height: number;
  /** During a drag: the height to show. */
  onResize: (height: number) => void;
  /** When the drag ends: the height to keep. */
  onResizeEnd: (height: number) => void;
  onReset: () => void;
}

/** Vertical drags of the handle resize the chart; the page shows a resize cursor and selects no text meanwhile. */
function useDrag(height: number, onResize: (h: number) => void, onResizeEnd: (h: number) => void) {
  const latest = useRef(height);
  latest.current = height;
  return (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = latest.current;
    let current = startHeight;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'ns-resize';
    body.userSelect = 'none';
    const onMove = (ev: PointerEvent) => {
      current = draggedMacdHeight(startHeight, ev.clientY - startY);
      onResize(current);
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      onResizeEnd(current);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };
}

const legendItem = { display: 'inline-flex', alignItems: 'center', gap: 4 } as const;

/** MACD (12, 26, 9): the histogram above, MACD and signal lines below, sharing one tooltip. */
export function MacdChart({ data, height, onResize, onResizeEnd, onReset }: MacdChartProps) {
  const histHeight = Math.round(height * 0.6);
  const lineHeight = height - histHeight;
  const tick = axisTick();
  const handleTip = useTooltip('Drag to resize · double-click to reset');
  const startDrag = useDrag(height, onResize, onResizeEnd);
  return (
    <div>
      <div data-chart="macd" data-height={height} style={{ height }}>
        <ResponsiveContainer width="100%" height={histHeight}>
          <BarChart data={data} syncId="intel-macd" margin={{ top: 6, right: 8, bottom: 0, left: 0 }}>
            <XAxis dataKey="date" hide />
            <YAxis tick={tick} tickLine={false} axisLine={false} width={52} tickFormatter={(v: number) => v.toFixed(2)} />
            <ReferenceLine y={0} stroke="#2a2a3a" />
            <Tooltip content={(p) => <MacdTooltip active={p.active} payload={p.payload} />} cursor={{ fill: '#ffffff08' }} />
            <Bar dataKey="histogram" isAnimationActive={false}>
              {data.map((p, i) => (
                <Cell key={i} fill={(p.histogram ?? 0) >= 0 ? '#4ade80' : '#f87171'} />
              ))}
            </Bar>
          </BarChart>
        </ResponsiveContainer>
        <ResponsiveContainer width="100%" height={lineHeight}>
          <LineChart data={data} syncId="intel-macd" margin={{ top: 2, right: 8, bottom: 0, left: 0 }}>
            <XAxis dataKey="date" hide />
            <YAxis tick={tick} tickLine={false} axisLine={false} width={52} tickFormatter={(v: number) => v.toFixed(2)} />
            <Tooltip content={(p) => <MacdTooltip active={p.active} payload={p.payload} />} />
            <Line type="monotone" dataKey="macd" stroke="#818cf8" strokeWidth={1.5} dot={false} isAnimationActive={false} />
            <Line type="monotone" dataKey="signal" stroke="#f59e0b" strokeWidth={1.5} strokeDasharray="4 3" dot={false} isAnimationActive={false} />
          </LineChart>
        </ResponsiveContainer>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 14, marginTop: 4, fontSize: 11, color: 'var(--text-muted)' }}>
        <span style={legendItem}>
          <span style={{ color: '#818cf8' }}>—</span> MACD
        </span>
        <span style={legendItem}>
          <span style={{ color: '#f59e0b' }}>- -</span> Signal
        </span>
        <span style={legendItem}>
          <span style={{ color: '#4ade80' }}>▮</span>
          <span style={{ color: '#f87171', marginLeft: -3 }}>▮</span> Histogram
        </span>
        <span
          role="separator"
          aria-orientation="horizontal"
          aria-label="Resize MACD chart"
          data-macd-handle=""
          {...handleTip}
          onPointerDown={startDrag}
          onDoubleClick={onReset}
          style={{
            marginLeft: 'auto',
            cursor: 'ns-resize',
            userSelect: 'none',
            padding: '2px 8px',
            border: '1px solid var(--border-muted)',
            borderRadius: 5,
            color: 'var(--text-dim)',
            touchAction: 'none',
          }}
        >
          ⇕ Resize
        </span>
      </div>
    </div>
  );
}

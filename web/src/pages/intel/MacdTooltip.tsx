import { formatDate } from '../../lib/format';
import { tooltipBox, tooltipLabel } from './chartTheme';
import type { MacdPoint } from './types';

export interface MacdTooltipProps {
  active?: boolean;
  payload?: ReadonlyArray<{ payload?: unknown }>;
}

const four = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(4) : '—');

/** The point under the pointer, shared by the histogram and the line part. */
export function MacdTooltip({ active, payload }: MacdTooltipProps) {
  const point = payload?.[0]?.payload as MacdPoint | undefined;
  if (!active || !point) return null;
  const hist = point.histogram;
  return (
    <div style={tooltipBox}>
      <div style={tooltipLabel}>{formatDate(point.date)}</div>
      <div style={{ color: '#818cf8' }}>MACD: {four(point.macd)}</div>
      <div style={{ color: '#f59e0b' }}>Signal: {four(point.signal)}</div>
      <div style={{ color: (hist ?? 0) >= 0 ? 'var(--color-positive-soft)' : 'var(--color-negative-soft)' }}>Hist: {four(hist)}</div>
    </div>
  );
}

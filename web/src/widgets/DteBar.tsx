export interface DteBarProps {
  pctElapsed: number | null | undefined;
  currentDte: number | null | undefined;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The colour of days to expiry: near (7 or less) negative, soon (21 or less) warning, else accent. */
export function dteColor(days: number): string {
  if (days <= 7) return 'var(--color-negative)';
  if (days <= 21) return 'var(--color-warning)';
  return 'var(--accent)';
}

/** How much of an option's life has gone, and the days left. */
export function DteBar({ pctElapsed, currentDte }: DteBarProps) {
  if (!isNum(pctElapsed) || !isNum(currentDte)) return <span style={{ color: 'var(--text-dim)' }}>—</span>;
  const color = dteColor(currentDte);
  const fill = Math.max(0, Math.min(100, pctElapsed));
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, width: '100%' }}>
      <span style={{ flex: 1, minWidth: 20, height: 4, borderRadius: 2, background: 'var(--border-muted)', overflow: 'hidden' }}>
        <span data-fill={fill} style={{ display: 'block', width: `${fill}%`, height: '100%', background: color }} />
      </span>
      <span style={{ color, fontSize: 11, minWidth: 24, textAlign: 'right' }}>{currentDte}d</span>
    </span>
  );
}

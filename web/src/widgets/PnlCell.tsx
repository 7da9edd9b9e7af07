import { signedDollars } from '../lib/suggestions';

export interface PnlCellProps {
  value: number | null | undefined;
  bold?: boolean;
  size?: number;
}

/** Money won or lost: "+$1,234.50" in the positive colour, "−$3.00" in the negative one, "—" for none. */
export function PnlCell({ value, bold, size }: PnlCellProps) {
  const known = typeof value === 'number' && Number.isFinite(value);
  const color = !known ? 'var(--text-dim)' : value >= 0 ? 'var(--color-positive)' : 'var(--color-negative)';
  return <span style={{ color, fontWeight: bold ? 700 : undefined, fontSize: size }}>{signedDollars(value)}</span>;
}

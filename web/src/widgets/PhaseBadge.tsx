import { tint, type BadgeStyle } from '../lib/format';

// Kept beside the badge rather than in format.ts, which the first screen loads.
/** Badge colours of a position type. */
export function positionTypeStyle(type: string | null | undefined): BadgeStyle {
  switch (type) {
    case 'put':
      return { background: tint('var(--accent)', 15), color: 'var(--accent-lit)' };
    case 'shares':
      return { background: tint('var(--color-warning)', 15), color: 'var(--color-warning)' };
    case 'covered_call':
      return { background: tint('var(--color-positive)', 15), color: 'var(--color-positive-soft)' };
    default:
      return { background: 'var(--bg-elevated)', color: 'var(--text-dim)' };
  }
}

export interface PhaseBadgeProps {
  label: string;
  color?: string;
  /** A wheel phase ("put", "shares", "covered_call") picks the badge colours. */
  phase?: string | null;
}

/** A small upper-case badge with soft corners. */
export function PhaseBadge({ label, color, phase }: PhaseBadgeProps) {
  const colors = phase
    ? positionTypeStyle(phase)
    : color
      ? { background: tint(color, 15), color }
      : positionTypeStyle(null);
  return (
    <span
      style={{
        display: 'inline-block',
        padding: '2px 6px',
        borderRadius: 4,
        fontSize: 10,
        fontWeight: 600,
        letterSpacing: '0.03em',
        textTransform: 'uppercase',
        whiteSpace: 'nowrap',
        ...colors,
      }}
    >
      {label}
    </span>
  );
}

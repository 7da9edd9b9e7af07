import { positionTypeStyle, tint } from '../lib/format';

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

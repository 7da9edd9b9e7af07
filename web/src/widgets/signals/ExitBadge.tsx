import type { MouseEvent } from 'react';
import type { PositionRow } from '../../api/positionTypes';
import { withAlpha } from '../../lib/cssVar';
import type { ExitSignal } from '../../lib/exitSignal';
import type { PopoverAnchor } from '../ConfirmPopover';

export type ExitPopoverKind = 'roll' | 'close' | 'assignment';

/** The popover a badge opens: ROLL and CLOSE only for stored positions (they need an id). */
export function popoverKindOf(signal: ExitSignal, row: PositionRow): ExitPopoverKind | null {
  const stored = row.id !== null && row.id !== undefined;
  if (signal.label === 'ROLL' && stored) return 'roll';
  if (signal.label === 'CLOSE' && stored) return 'close';
  if (signal.label === 'ACCEPT ASSIGNMENT') return 'assignment';
  return null;
}

export function badgeTitle(signal: ExitSignal): string | undefined {
  if (signal.overridden) return 'Override active — right-click to change';
  if (signal.reason === 'floor_breach') return 'Floor breach — premium remaining below threshold';
  return undefined;
}

export interface ExitBadgeProps {
  position: PositionRow;
  signal: ExitSignal | null;
  onOpen?: (kind: ExitPopoverKind, position: PositionRow, anchor: PopoverAnchor) => void;
}

const baseStyle = {
  display: 'inline-block',
  padding: '2px 7px',
  borderRadius: 4,
  fontSize: 10,
  fontWeight: 700,
  letterSpacing: '0.04em',
  whiteSpace: 'nowrap',
  lineHeight: 1.4,
  fontFamily: 'inherit',
  // A column narrower than the label cuts it short rather than spilling into the next one.
  maxWidth: '100%',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  verticalAlign: 'middle',
} as const;

/** The Exit cell: the row's signal as a badge; ROLL, CLOSE and ACCEPT ASSIGNMENT open their popover. */
export function ExitBadge({ position, signal, onOpen }: ExitBadgeProps) {
  if (position.closed_at) {
    return (
      <span style={{ ...baseStyle, fontSize: 10, color: 'var(--text-dim)', background: 'var(--bg-elevated)', border: '1px solid var(--border-muted)' }}>
        CLOSED
      </span>
    );
  }
  if (!signal) return <span style={{ color: 'var(--text-dim)' }}>—</span>;
  const color = signal.color || 'var(--text-muted)';
  const style = {
    ...baseStyle,
    fontSize: 10,
    fontWeight: 700,
    color,
    background: withAlpha(color, '22'),
    border: `1px ${signal.overridden ? 'dashed' : 'solid'} ${withAlpha(color, '55')}`,
  };
  const text = signal.reason === 'floor_breach' && !signal.overridden ? `${signal.label} ⚠` : signal.label;
  const kind = onOpen ? popoverKindOf(signal, position) : null;
  if (!kind || !onOpen) {
    return (
      <span style={style} title={badgeTitle(signal)} aria-label={text} data-signal={signal.label}>
        {text}
      </span>
    );
  }
  const open = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    onOpen(kind, position, { x: r.left + r.width / 2, y: r.top, yBottom: r.bottom });
  };
  return (
    <button type="button" style={{ ...style, cursor: 'pointer' }} title={badgeTitle(signal)} aria-label={text} data-signal={signal.label} onClick={open}>
      {text}
    </button>
  );
}

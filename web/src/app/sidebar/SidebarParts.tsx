// Small pieces several sidebar sections are built from.

import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import { useTooltipFor, type TooltipHandlers } from '../../widgets/Tooltip';
import { floatingPanelStyle, iconButtonStyle } from './sidebarStyles';

/** A row's small action button, named by its tooltip; its press does not reach the row. */
export function RowButton({
  label,
  onPress,
  style,
  children,
}: {
  label: string;
  onPress: (e: MouseEvent<HTMLButtonElement>) => void;
  style?: CSSProperties;
  children: ReactNode;
}) {
  const tip = useTooltipFor();
  return (
    <button
      type="button"
      style={{ ...iconButtonStyle, ...style }}
      {...tip(label)}
      onClick={(e) => {
        e.stopPropagation();
        onPress(e);
      }}
    >
      {children}
    </button>
  );
}

/** The bar under a list or panel that drags its height. */
export function ResizeGrip({ label, onPress, tip }: { label?: string; onPress: (e: MouseEvent) => void; tip?: TooltipHandlers }) {
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label={label}
      {...tip}
      onMouseDown={onPress}
      style={{ height: 10, flexShrink: 0, cursor: 'row-resize', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <span style={{ width: 30, height: 2, borderRadius: 1, background: 'var(--border-muted)' }} />
    </div>
  );
}

/** Where a panel that opens beside the sidebar sits: a distance from the window's top or bottom. */
export type FlyoutEdge = { top: number } | { bottom: number };

/** A translucent panel fixed just right of the sidebar. */
export function flyoutStyle(edge: FlyoutEdge, width: number, maxHeight: number): CSSProperties {
  return {
    ...floatingPanelStyle,
    ...edge,
    left: 'calc(var(--sidebar-width, 200px) + 6px)',
    width,
    maxHeight,
  };
}

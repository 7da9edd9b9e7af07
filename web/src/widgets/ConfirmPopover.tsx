import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { DARK_SURFACE_CLASS } from '../app/theme/tokens';
import { tint } from '../lib/format';
import { parseZoom, popoverHorizontal, popoverVertical, type PopoverVertical } from './placement';

export interface PopoverAnchor {
  /** Horizontal centre of the anchoring element, in window coordinates. */
  x: number;
  /** Its top. */
  y: number;
  /** Its bottom. */
  yBottom: number;
}

/** The anchor of a popover opened at an element (its current place in the window). */
export function anchorOf(element: Element): PopoverAnchor {
  const r = element.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top, yBottom: r.bottom };
}

export interface PopoverAction {
  label: string;
  color: string;
  onConfirm: () => void;
}

export interface ConfirmPopoverProps {
  anchor: PopoverAnchor;
  title: ReactNode;
  detail?: string;
  /** A custom body in place of the detail text. */
  children?: ReactNode;
  width?: number;
  confirmLabel?: string;
  confirmColor?: string;
  onConfirm?: () => void;
  onClose: () => void;
  /** Several actions in place of the one confirm button. */
  actions?: PopoverAction[];
}

const ARROW = 8;

/** The 8 px arrow (a turned square) on the side of a popover that faces its anchor. */
export function popoverArrowStyle(side: 'above' | 'below', offset: number): CSSProperties {
  const edge = '1px solid var(--popover-border)';
  return {
    position: 'absolute',
    left: offset - ARROW / 2,
    width: ARROW,
    height: ARROW,
    background: 'var(--popover-bg)',
    transform: 'rotate(45deg)',
    ...(side === 'above'
      ? { bottom: -ARROW / 2 - 1, borderRight: edge, borderBottom: edge }
      : { top: -ARROW / 2 - 1, borderLeft: edge, borderTop: edge }),
  };
}

/** The page zoom: positions in window coordinates are divided by it to land right at any zoom. */
export function pageZoom(): number {
  return parseZoom(document.documentElement.style.zoom);
}

function actionButtonStyle(color: string): CSSProperties {
  return {
    background: tint(color, 15),
    border: `1px solid ${tint(color, 40)}`,
    color,
    borderRadius: 5,
    padding: '4px 10px',
    fontSize: 11,
    fontWeight: 600,
    cursor: 'pointer',
  };
}

/** The quiet button beside an action (Cancel, Later). */
export const secondaryButtonStyle: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 5,
  padding: '4px 10px',
  fontSize: 11,
  cursor: 'pointer',
};

/** A small confirmation box anchored to an element, above it when there is room, else below. */
export function ConfirmPopover({
  anchor,
  title,
  detail,
  children,
  width = 230,
  confirmLabel,
  confirmColor = 'var(--accent-lit)',
  onConfirm,
  onClose,
  actions,
}: ConfirmPopoverProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  const [vertical, setVertical] = useState<PopoverVertical | null>(null);

  const zoom = pageZoom();
  const x = anchor.x / zoom;
  const y = anchor.y / zoom;
  const yBottom = anchor.yBottom / zoom;
  const viewport = { width: window.innerWidth / zoom, height: window.innerHeight / zoom };
  const horizontal = popoverHorizontal(x, width, viewport.width);

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    setVertical(popoverVertical(y, yBottom, box.offsetHeight, viewport.height));
  }, [y, yBottom, viewport.height, children, detail, title]);

  useEffect(() => {
    const onMouseDown = (e: globalThis.MouseEvent) => {
      const box = boxRef.current;
      if (box && e.target instanceof Node && box.contains(e.target)) return;
      onCloseRef.current();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);

  const list: PopoverAction[] =
    actions ?? (confirmLabel && onConfirm ? [{ label: confirmLabel, color: confirmColor, onConfirm }] : []);

  const side = vertical?.side ?? 'above';
  const boxStyle: CSSProperties = {
    position: 'fixed',
    zIndex: 2147482000,
    left: horizontal.left,
    top: vertical?.top ?? 0,
    width,
    maxWidth: horizontal.maxWidth,
    visibility: vertical ? 'visible' : 'hidden',
    background: 'var(--popover-bg)',
    border: '1px solid var(--popover-border)',
    borderRadius: 8,
    padding: '12px 14px',
    boxShadow: '0 10px 30px rgba(0, 0, 0, 0.45)',
    color: 'var(--text-primary)',
  };
  const arrowStyle = popoverArrowStyle(side, horizontal.arrowOffset);


  return createPortal(
    // Dark in every theme: its text takes the dark theme's colours (see DARK_SURFACE_CLASS).
    <div ref={boxRef} role="dialog" className={DARK_SURFACE_CLASS} style={boxStyle} data-side={side}>
      <div style={arrowStyle} aria-hidden="true" />
      <div style={{ fontSize: 12, fontWeight: 600, marginBottom: 6 }}>{title}</div>
      {children ?? (detail ? <div style={{ fontSize: 11, color: 'var(--text-muted)', lineHeight: 1.45 }}>{detail}</div> : null)}
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6, marginTop: 10 }}>
        <button type="button" style={secondaryButtonStyle} onClick={() => onClose()}>
          Cancel
        </button>
        {list.map((action) => (
          <button
            key={action.label}
            type="button"
            style={actionButtonStyle(action.color)}
            onClick={() => {
              onClose();
              action.onConfirm();
            }}
          >
            {action.label}
          </button>
        ))}
      </div>
    </div>,
    document.body,
  );
}

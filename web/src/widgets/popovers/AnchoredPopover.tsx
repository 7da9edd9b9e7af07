import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { pageZoom, popoverArrowStyle, type PopoverAnchor } from '../ConfirmPopover';
import { popoverPlacement } from './popoverPlacement';
import { floatingSurfaceStyle, useDismiss } from './surface';

export interface AnchoredPopoverProps {
  anchor: PopoverAnchor;
  minTop?: number | null;
  width: number;
  title: string;
  subtitle?: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

/**
 * The frame of the position popovers: placed by `popoverPlacement` after every layout, closed
 * by a press outside, Escape or its "×" button.
 */
export function AnchoredPopover({ anchor, minTop, width, title, subtitle, onClose, children }: AnchoredPopoverProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);

  // Every render may change the content's height: measure again, store only a change.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const measured = box.getBoundingClientRect().height;
    if (measured !== height) setHeight(measured);
  });

  useDismiss([boxRef], onClose);

  const place = popoverPlacement({
    anchor,
    minTop,
    width,
    height: height ?? 0,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    zoom: pageZoom(),
  });
  const above = place.side === 'above';
  const boxStyle: CSSProperties = {
    ...floatingSurfaceStyle,
    position: 'fixed',
    zIndex: 9999,
    left: place.left,
    top: place.top,
    width,
    maxWidth: place.maxWidth,
    transform: above ? 'translateY(-100%)' : undefined,
    visibility: height === null ? 'hidden' : 'visible',
    padding: '12px 14px',
    fontSize: 12,
  };
  const arrowStyle = popoverArrowStyle(place.side, place.arrowOffset);


  return createPortal(
    <div ref={boxRef} role="dialog" aria-label={title} data-side={place.side} style={boxStyle}>
      <div style={arrowStyle} aria-hidden="true" />
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 8, marginBottom: 10 }}>
        <div style={{ fontSize: 13, fontWeight: 700, color: 'var(--text-primary)' }}>{title}</div>
        {subtitle !== undefined && <div style={{ flex: 1, minWidth: 0, fontSize: 11, color: 'var(--text-muted)' }}>{subtitle}</div>}
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          style={{ marginLeft: 'auto', background: 'none', border: 'none', color: 'var(--text-muted)', fontSize: 16, lineHeight: 1, cursor: 'pointer', padding: 0 }}
        >
          ×
        </button>
      </div>
      {children}
    </div>,
    document.body,
  );
}

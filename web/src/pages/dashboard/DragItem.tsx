import { useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { DRAG_KEY_ATTR, type useDragReorder } from '../../widgets/columns/useDragReorder';

export interface DragItemProps {
  itemKey: string;
  drag: ReturnType<typeof useDragReorder>;
  style?: CSSProperties;
  children: ReactNode;
}

/**
 * A card that moves by drag: it fades while dragged, shows grab cursors and a "⠿" grip at its
 * top right while the pointer is over it. The click that ends a drag does not reach the card.
 */
export function DragItem({ itemKey, drag, style, children }: DragItemProps) {
  const [hover, setHover] = useState(false);
  const dragged = useRef(false);
  const dragging = drag.dragKey === itemKey;
  if (dragging) dragged.current = true;
  return (
    <div
      {...{ [DRAG_KEY_ATTR]: itemKey }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        dragged.current = false;
        drag.onPointerDown(e, itemKey);
      }}
      onPointerMove={drag.onPointerMove}
      onPointerUp={drag.onPointerUp}
      onPointerCancel={drag.onPointerUp}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onClickCapture={(e) => {
        if (!dragged.current) return;
        dragged.current = false;
        e.stopPropagation();
      }}
      style={{
        position: 'relative',
        display: 'flex',
        opacity: dragging ? 0.4 : 1,
        cursor: dragging ? 'grabbing' : 'grab',
        touchAction: 'none',
        userSelect: 'none',
        ...style,
      }}
    >
      {children}
      {hover && !dragging && (
        <span aria-hidden="true" style={{ position: 'absolute', top: 4, right: 6, fontSize: 11, lineHeight: 1, color: 'var(--text-dim)', pointerEvents: 'none' }}>
          ⠿
        </span>
      )}
    </div>
  );
}

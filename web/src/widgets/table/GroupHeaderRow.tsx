import type { ReactNode } from 'react';
import { signedColor } from '../../lib/numberFormat';
import { FIRST_COLUMN_INDENT } from './TableHead';

export interface GroupHeaderRowProps {
  span: number;
  label: string;
  title: string;
  onClick: () => void;
  onDoubleClick?: () => void;
  /** The table's first-column indent, which the arrow sits in front of. */
  indent?: number;
  children: ReactNode;
}

/** A group's header across the whole table. */
export function GroupHeaderRow({ span, label, title, onClick, onDoubleClick, indent = FIRST_COLUMN_INDENT, children }: GroupHeaderRowProps) {
  return (
    <tr data-group-header={label} title={title} onClick={onClick} onDoubleClick={onDoubleClick} style={{ cursor: 'pointer', userSelect: 'none', background: 'var(--bg-surface)' }}>
      <td colSpan={span} style={{ padding: `8px 10px 8px ${Math.max(4, indent - 14)}px`, whiteSpace: 'nowrap' }}>
        {/* Sticky, so that the group's figures stay in view while a wide table scrolls sideways. */}
        <span style={{ position: 'sticky', left: Math.max(4, indent - 14), display: 'inline-flex', alignItems: 'center', gap: 10, fontSize: 12, color: 'var(--text-muted)' }}>
          {children}
        </span>
      </td>
    </tr>
  );
}

/** "+$1.00" / "−$2.50" in the positive or negative colour. */
export function SignedSum({ value, text }: { value: number; text: string }) {
  return <span style={{ fontWeight: 700, color: signedColor(value, 4) }}>{text}</span>;
}

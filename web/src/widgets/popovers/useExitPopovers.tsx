import { useCallback, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import type { PositionRow } from '../../api/positionTypes';
import { rowUnderlying } from '../../lib/suggestions';
import type { PopoverAnchor } from '../ConfirmPopover';
import type { ExitPopoverKind } from '../signals/ExitBadge';
import { AssignmentPopover } from './AssignmentPopover';
import { CloseSuggestionPopover } from './CloseSuggestionPopover';
import { handOffToIntel } from './handOffToIntel';
import { RollCandidatesPopover } from './RollCandidatesPopover';

interface Open {
  row: PositionRow;
  anchor: PopoverAnchor;
  minTop: number | null;
}

type OpenPopovers = Partial<Record<ExitPopoverKind, Open>>;

/**
 * The popovers of a table's exit badges: one of each kind at a time, a new click replacing it.
 * `getMinTop` gives the top of the scrolling table area, which the popovers keep clear of.
 */
export function useExitPopovers(getMinTop: () => number | null) {
  const navigate = useNavigate();
  const [open, setOpen] = useState<OpenPopovers>({});

  const openPopover = useCallback(
    (kind: ExitPopoverKind, row: PositionRow, anchor: PopoverAnchor) => {
      setOpen((o) => ({ ...o, [kind]: { row, anchor, minTop: getMinTop() } }));
    },
    [getMinTop],
  );

  const close = (kind: ExitPopoverKind) => setOpen((o) => ({ ...o, [kind]: undefined }));
  const ask = (kind: ExitPopoverKind, row: PositionRow) => (question: string) => {
    handOffToIntel(rowUnderlying(row), question, (to) => void navigate(to));
    close(kind);
  };

  const nodes: ReactNode[] = [];
  const { roll, close: closing, assignment } = open;
  if (roll && typeof roll.row.id === 'number') {
    nodes.push(
      <RollCandidatesPopover
        key="roll"
        positionId={roll.row.id}
        underlying={rowUnderlying(roll.row)}
        anchor={roll.anchor}
        minTop={roll.minTop}
        onClose={() => close('roll')}
        onAskIntelligence={ask('roll', roll.row)}
      />,
    );
  }
  if (closing && typeof closing.row.id === 'number') {
    nodes.push(
      <CloseSuggestionPopover
        key="close"
        positionId={closing.row.id}
        underlying={rowUnderlying(closing.row)}
        anchor={closing.anchor}
        minTop={closing.minTop}
        onClose={() => close('close')}
        onAskIntelligence={ask('close', closing.row)}
      />,
    );
  }
  if (assignment) {
    nodes.push(
      <AssignmentPopover
        key="assignment"
        position={assignment.row}
        anchor={assignment.anchor}
        minTop={assignment.minTop}
        onClose={() => close('assignment')}
        onAskIntelligence={ask('assignment', assignment.row)}
      />,
    );
  }
  return { openPopover, popovers: nodes };
}

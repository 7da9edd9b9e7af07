import type { PositionRow } from '../../api/positionTypes';
import { assignmentFigures, assignmentQuestion, dollars, formatShares, rowUnderlying } from '../../lib/suggestions';
import type { PopoverAnchor } from '../ConfirmPopover';
import { AnchoredPopover } from './AnchoredPopover';
import { AI_KEY_NOTE, AskButton, Note, Tile, Tiles } from './parts';
import { useAdvice } from './useAdvice';

export interface AssignmentPopoverProps {
  position: PositionRow;
  anchor: PopoverAnchor;
  minTop?: number | null;
  onClose: () => void;
  onAskIntelligence: (question: string) => void;
}

export const ASSIGNMENT_POPOVER_WIDTH = 300;

/** What taking assignment of a short put delivers, computed from the row itself. */
export function AssignmentPopover({ position, anchor, minTop, onClose, onAskIntelligence }: AssignmentPopoverProps) {
  const { aiKey } = useAdvice(position.id ?? position.symbol, null, '');
  const symbol = rowUnderlying(position);
  const strike = typeof position.strike === 'number' ? ` $${position.strike}P` : '';
  const { shares, effectiveCost, buyingPower } = assignmentFigures(position);
  const cost = dollars(effectiveCost);
  return (
    <AnchoredPopover anchor={anchor} minTop={minTop} width={ASSIGNMENT_POPOVER_WIDTH} title="Accept Assignment" subtitle={`${symbol}${strike}`} onClose={onClose}>
      <Tiles>
        <Tile label="Shares" value={formatShares(shares)} />
        <Tile label="Eff. Cost/Sh" value={cost} />
        <Tile label="Buying Power" value={dollars(buyingPower, 0)} />
      </Tiles>
      <div style={{ marginTop: 10, lineHeight: 1.5, color: 'var(--text-body)' }}>
        You will own {formatShares(shares)} shares of {symbol} at an effective cost of {cost}/share. Consider writing a covered call above your cost basis.
      </div>
      {!aiKey && <Note>{AI_KEY_NOTE}</Note>}
      <AskButton
        full
        label="Plan Next CC"
        enabledTitle="Plan the covered call with Tamsel Intelligence"
        aiKey={aiKey}
        onClick={() => onAskIntelligence(assignmentQuestion(position))}
      />
    </AnchoredPopover>
  );
}

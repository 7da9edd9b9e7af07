import { api } from '../../api/api';
import type { CloseSuggestion } from '../../api/positionTypes';
import { closeQuestion, dollars } from '../../lib/suggestions';
import { AnchoredPopover } from './AnchoredPopover';
import { AI_KEY_NOTE, AskButton, Message, Note, Tile, Tiles } from './parts';
import type { SuggestionPopoverProps } from './RollCandidatesPopover';
import { useAdvice } from './useAdvice';

export const CLOSE_POPOVER_WIDTH = 320;

/** The price to close the position at, and why the CLOSE signal fired. */
export function CloseSuggestionPopover({ positionId, underlying, anchor, minTop, onClose, onAskIntelligence }: SuggestionPopoverProps) {
  const { aiKey, advice } = useAdvice(
    positionId,
    () => api.getPositionCloseSuggestion<CloseSuggestion>(positionId),
    'Failed to load close suggestion',
  );
  let body;
  if (advice.state === 'loading') body = <Message>Loading…</Message>;
  else if (advice.state === 'failed' || advice.data?.error) {
    body = <Message>{advice.state === 'failed' ? advice.error : advice.data.error}</Message>;
  } else {
    const s = advice.data ?? {};
    body = (
      <>
        {s.reason && <Message color="var(--color-selection)">{s.reason}</Message>}
        <div style={{ marginTop: 8 }}>
          <Tiles>
            <Tile label="Bid" value={dollars(s.bid)} />
            <Tile label="Ask" value={dollars(s.ask)} />
            <Tile label="Mid" value={dollars(s.mid)} />
          </Tiles>
        </div>
        <div style={{ display: 'flex', justifyContent: 'space-between', marginTop: 8, fontSize: 12 }}>
          <span style={{ color: 'var(--text-muted)' }}>Recommended limit</span>
          <span style={{ fontWeight: 700, color: 'var(--text-primary)' }}>{dollars(s.recommended_limit)}</span>
        </div>
        {s.price_source === 'snapshot' && <Note>Using last-synced price. Connect Tradier for live bid/ask.</Note>}
        {!aiKey && <Note>{AI_KEY_NOTE}</Note>}
        <AskButton
          full
          label="Ask Intelligence"
          enabledTitle="Ask Tamsel Intelligence about closing this position"
          aiKey={aiKey}
          onClick={() => onAskIntelligence(closeQuestion(underlying, s))}
        />
      </>
    );
  }
  return (
    <AnchoredPopover anchor={anchor} minTop={minTop} width={CLOSE_POPOVER_WIDTH} title="Close Suggestion" subtitle={underlying} onClose={onClose}>
      {body}
    </AnchoredPopover>
  );
}

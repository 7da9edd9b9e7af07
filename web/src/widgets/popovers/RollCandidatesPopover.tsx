import type { CSSProperties } from 'react';
import { api } from '../../api/api';
import type { RollSuggestions } from '../../api/positionTypes';
import { dateOnly, formatDate } from '../../lib/format';
import { formatNetCredit, rollQuestion } from '../../lib/suggestions';
import type { PopoverAnchor } from '../ConfirmPopover';
import { AnchoredPopover } from './AnchoredPopover';
import { AI_KEY_NOTE, AskButton, Message, Note } from './parts';
import { useAdvice } from './useAdvice';

export interface SuggestionPopoverProps {
  positionId: number;
  underlying: string;
  anchor: PopoverAnchor;
  minTop?: number | null;
  onClose: () => void;
  /** Gets the question for Intel about this position. */
  onAskIntelligence: (question: string) => void;
}

export const ROLL_POPOVER_WIDTH = 380;

const th: CSSProperties = { padding: '4px 6px', textAlign: 'left', fontSize: 10, whiteSpace: 'nowrap', background: 'transparent', color: 'var(--text-dim)' };
const td: CSSProperties = { padding: '5px 6px', borderBottom: '1px solid var(--popover-border)', verticalAlign: 'middle' };

function Body({ answer, aiKey, underlying, onAsk }: { answer: RollSuggestions; aiKey: boolean; underlying: string; onAsk: (q: string) => void }) {
  if (answer.error) {
    if (answer.error.includes('Tradier')) {
      return (
        <Message color="var(--color-warning)">
          <div style={{ fontWeight: 700, color: 'var(--color-warning)', marginBottom: 3 }}>Tradier API required</div>
          Connect your Tradier account in Settings → Tradier Token to see roll candidates.
        </Message>
      );
    }
    return <Message>{answer.error}</Message>;
  }
  const candidates = answer.candidates ?? [];
  if (candidates.length === 0) return <Message>{answer.message || 'No qualifying candidates found in the 21–45 DTE range.'}</Message>;
  return (
    <>
      {!aiKey && <Note>{AI_KEY_NOTE}</Note>}
      <table style={{ width: '100%', marginTop: 6, tableLayout: 'auto' }}>
        <thead>
          <tr>
            <th style={th}>Strike / Exp</th>
            <th style={th}>DTE</th>
            <th style={th}>Δ</th>
            <th style={th}>Net Credit</th>
            <th style={th} aria-label="Ask" />
          </tr>
        </thead>
        <tbody>
          {candidates.map((c, i) => {
            const net = formatNetCredit(c.net_credit_total);
            return (
              <tr key={`${c.expiration}-${c.strike}-${i}`}>
                <td style={td}>
                  <div style={{ fontWeight: 700, color: 'var(--text-primary)' }}>${c.strike}</div>
                  <div style={{ fontSize: 10, color: 'var(--text-muted)' }}>{formatDate(dateOnly(c.expiration))}</div>
                </td>
                <td style={td}>{c.dte ?? '—'}</td>
                <td style={td}>{typeof c.delta === 'number' ? c.delta.toFixed(2) : '—'}</td>
                <td style={{ ...td, color: net.color, fontWeight: 600, whiteSpace: 'nowrap' }}>{net.text}</td>
                <td style={{ ...td, textAlign: 'right' }}>
                  <AskButton
                    label="Ask Intelligence"
                    enabledTitle="Ask Tamsel Intelligence about this roll"
                    aiKey={aiKey}
                    onClick={() => onAsk(rollQuestion(underlying, c, answer.option_type))}
                  />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </>
  );
}

/** Where the position could be rolled to, from the sidecar's option chains. */
export function RollCandidatesPopover({ positionId, underlying, anchor, minTop, onClose, onAskIntelligence }: SuggestionPopoverProps) {
  const { aiKey, advice } = useAdvice(
    positionId,
    () => api.getPositionRollSuggestions<RollSuggestions>(positionId),
    'Failed to load roll suggestions',
  );
  const answer: RollSuggestions | null =
    advice.state === 'ready' ? (advice.data ?? {}) : advice.state === 'failed' ? { error: advice.error } : null;
  return (
    <AnchoredPopover anchor={anchor} minTop={minTop} width={ROLL_POPOVER_WIDTH} title="Roll Candidates" subtitle={`${underlying} · 21–45 DTE`} onClose={onClose}>
      {answer ? <Body answer={answer} aiKey={aiKey} underlying={underlying} onAsk={onAskIntelligence} /> : <Message>Loading…</Message>}
    </AnchoredPopover>
  );
}

import { formatGreek } from '../../lib/numberFormat';
import { StatCard } from '../../widgets/StatCard';
import { useTooltipFor } from '../../widgets/Tooltip';
import { GREEK_CARDS } from './cardLayout';
import { CostsCard } from './CostsCard';
import { DragItem } from './DragItem';
import { cardGridStyle } from './panelStyles';
import type { GreekSums } from './types';
import type { CardLayoutState } from './useCardLayout';

const GREEK_TOOLTIPS: Record<string, string> = {
  delta: 'Total portfolio delta — sensitivity to $1 move in underlying',
  theta: 'Daily theta — time decay in $ per day',
  gamma: 'Total gamma — rate of delta change',
  vega: 'Vega — sensitivity to 1% change in IV',
};

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface GreeksStripProps {
  cards: CardLayoutState;
  greeks: GreekSums;
  /** Commissions and fees; null when the Costs card is hidden. */
  costs: number | null;
}

/** The portfolio Greeks in layout order, closed by the Costs card. */
export function GreeksStrip({ cards, greeks, costs }: GreeksStripProps) {
  const tooltip = useTooltipFor();
  if (cards.visible.length === 0 && costs === null) return null;
  return (
    <div data-testid="greeks-strip" style={cardGridStyle}>
      {cards.visible.map((key) => {
        const def = GREEK_CARDS.find((g) => g.key === key);
        if (!def) return null;
        const v = greeks[key as keyof GreekSums];
        const { 'aria-label': _label, ...handlers } = tooltip(GREEK_TOOLTIPS[key] ?? '');
        return (
          <DragItem key={key} itemKey={key} drag={cards.drag}>
            <div {...handlers} style={{ display: 'flex', flex: 1, minWidth: 0 }}>
              <StatCard label={def.label} value={formatGreek(v)} color={isNum(v) ? undefined : 'var(--text-dim)'} />
            </div>
          </DragItem>
        );
      })}
      {costs !== null && <CostsCard value={costs} />}
    </div>
  );
}

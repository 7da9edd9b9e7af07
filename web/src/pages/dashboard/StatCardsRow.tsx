import type { SummaryAnswer, NetProceedsAnswer } from './types';
import { formatMoney } from '../../lib/numberFormat';
import { StatCard } from '../../widgets/StatCard';
import type { PnlFigures } from './figures';
import { DragItem } from './DragItem';
import { HealthCard } from './HealthCard';
import { NetProceedsCard } from './NetProceedsCard';
import { cardGridStyle, positiveOrNegative } from './panelStyles';
import type { CardLayoutState } from './useCardLayout';

export interface StatCardsRowProps {
  cards: CardLayoutState;
  summary: SummaryAnswer;
  figures: PnlFigures;
  netProceeds: NetProceedsAnswer | null;
  underlying: string | null;
  bookId: number | null;
  healthSlide: number;
  onNextHealthSlide: () => void;
}

/** Money won or lost, a loss with its minus, coloured by its sign; "—" in the primary colour for none. */
function pnlCard(label: string, value: number | null, sub?: string) {
  return <StatCard label={label} value={value === null ? '—' : formatMoney(value)} sub={sub} color={value === null ? undefined : positiveOrNegative(value)} />;
}

/** The stat cards in layout order; Costs closes the Greeks strip instead. */
export function StatCardsRow({ cards, summary, figures, netProceeds, underlying, bookId, healthSlide, onNextHealthSlide }: StatCardsRowProps) {
  const card = (key: string) => {
    switch (key) {
      case 'nlv':
        return <StatCard label="Net Liq" value={formatMoney(summary.nlv)} wide sub={`Buying Power ${formatMoney(summary.buying_power)}`} />;
      case 'total_pnl':
        return pnlCard('Total P&L', figures.total);
      case 'realized':
        // Gross of commissions and fees: the Realized P&L chart, net of them, ends elsewhere.
        return pnlCard('Realized P&L', figures.realized, 'before fees');
      case 'unrealized':
        return pnlCard('Unrealized P&L', figures.unrealized);
      case 'proceeds':
        return figures.netProceeds === null ? null : (
          <NetProceedsCard value={figures.netProceeds} underlying={underlying} accounts={!underlying && bookId === null ? (netProceeds?.by_account ?? []) : []} />
        );
      case 'cash':
        return <StatCard label="Cash" value={formatMoney(summary.cash)} />;
      case 'portfolio_health':
        return <HealthCard summary={summary} slide={healthSlide} onNext={onNextHealthSlide} />;
      default:
        return null;
    }
  };
  const items = cards.visible.flatMap((key) => {
    const content = card(key);
    if (!content) return [];
    const wide = key === 'nlv';
    return [
      <DragItem key={key} itemKey={key} drag={cards.drag} style={{ gridColumn: wide ? 'span 2' : undefined }}>
        {content}
      </DragItem>,
    ];
  });
  if (items.length === 0) return null;
  return (
    <div data-testid="stat-cards" style={cardGridStyle}>
      {items}
    </div>
  );
}

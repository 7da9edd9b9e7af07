import { formatMoney } from '../../lib/numberFormat';
import { StatCard } from '../../widgets/StatCard';
import { useTooltip } from '../../widgets/Tooltip';

/** What the trades cost in commissions and fees. */
export function CostsCard({ value }: { value: number }) {
  const tooltip = useTooltip('Trading costs: the commissions and regulatory fees paid on trades');
  return (
    <div {...tooltip} style={{ display: 'flex', minWidth: 0 }}>
      <StatCard label="Costs" value={formatMoney(value)} color="var(--color-negative)" />
    </div>
  );
}

import { useTooltip } from '../../widgets/Tooltip';
import { PhaseBadge } from '../../widgets/PhaseBadge';
import { formatSignedPct, known, sectorOf, signColor } from './intelRules';
import { button } from './styles';
import type { IntelResult } from './types';

export interface IntelTitleProps {
  symbol: string;
  result: IntelResult;
  saving: boolean;
  saved: boolean;
  onSave: () => void;
  onClear: () => void;
}

/** The symbol, its company, sector and price today, with the save and clear buttons. */
export function IntelTitle({ symbol, result, saving, saved, onSave, onClear }: IntelTitleProps) {
  const clearTip = useTooltip('Clear analysis');
  const sector = sectorOf(result);
  const price = result.technicals?.current_price;
  const change = result.technicals?.change_pct;
  return (
    <div style={{ display: 'flex', alignItems: 'flex-start', gap: 16, flexWrap: 'wrap' }}>
      <div style={{ minWidth: 0 }}>
        <div data-intel-symbol="" style={{ fontSize: 24, fontWeight: 700, color: 'var(--text-primary)', lineHeight: 1.2 }}>
          {symbol}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 3, fontSize: 12, color: 'var(--text-muted)' }}>
          {result.company_name && <span>{result.company_name}</span>}
          {sector && <PhaseBadge label={sector} color={result.sector_color || undefined} />}
        </div>
      </div>
      {known(price) && (
        <div style={{ alignSelf: 'center' }}>
          <span style={{ fontSize: 18, fontWeight: 700, color: 'var(--text-primary)' }}>${price.toFixed(2)}</span>
          {known(change) && <span style={{ marginLeft: 8, fontSize: 12, color: signColor(change) }}>{formatSignedPct(change)} today</span>}
        </div>
      )}
      <div style={{ marginLeft: 'auto', display: 'flex', gap: 8, alignSelf: 'center' }}>
        <button type="button" style={{ ...button, color: saved ? 'var(--color-positive-soft)' : button.color }} disabled={saving || saved} onClick={onSave}>
          {saving ? 'Saving…' : saved ? '✓ Saved to Reports' : '↓ Save Report'}
        </button>
        <button type="button" style={button} {...clearTip} onClick={onClear}>
          ✕ Clear
        </button>
      </div>
    </div>
  );
}

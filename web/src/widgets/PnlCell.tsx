import { signedColor, signedMoney } from '../lib/numberFormat';

export interface PnlCellProps {
  value: number | null | undefined;
  bold?: boolean;
  size?: number;
  /** Show up to this many decimals where a figure has them (at least 2 always show). */
  maxDecimals?: number;
}

/**
 * Money won or lost: "+$1,234.50" in the positive colour, "−$3.00" in the negative one, "$0.00"
 * in neither for a figure that shows as zero, "—" for none.
 */
export function PnlCell({ value, bold, size, maxDecimals = 2 }: PnlCellProps) {
  return (
    <span style={{ color: signedColor(value, maxDecimals), fontWeight: bold ? 700 : undefined, fontSize: size, whiteSpace: 'nowrap' }}>
      {signedMoney(value, { maxDecimals })}
    </span>
  );
}

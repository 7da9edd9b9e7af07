// How far an option strike sits from the stock price: the one formula every table uses.

/**
 * (price − strike) / price in percent: positive when a put strike lies below the price (out of
 * the money). Null unless both are finite numbers and the price is not 0.
 */
export function moneyness(price: number | null | undefined, strike: number | null | undefined): number | null {
  const finite = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  if (!finite(price) || !finite(strike) || price === 0) return null;
  return ((price - strike) / price) * 100;
}

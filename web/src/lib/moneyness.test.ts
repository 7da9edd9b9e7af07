// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { moneyness } from './moneyness';

describe('moneyness', () => {
  it.each<[string, number | null | undefined, number | null | undefined, number | null]>([
    ['a strike below the price is out of the money', 100, 95, 5],
    ['a price of 50 and a strike of 52 is 4% in the money', 50, 52, -4],
    ['at the money', 40, 40, 0],
    ['no price', null, 52, null],
    ['no strike', 50, undefined, null],
    ['a price of 0 has no share to measure by', 0, 5, null],
    ['a price that is not a number', Number.NaN, 5, null],
    ['a strike that is not finite', 50, Number.POSITIVE_INFINITY, null],
  ])('%s', (_name, price, strike, expected) => {
    const m = moneyness(price, strike);
    if (expected === null) expect(m).toBeNull();
    else expect(m).toBeCloseTo(expected, 10);
  });
});

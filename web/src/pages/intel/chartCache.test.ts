// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EMPTY_SERIES, entryOfAnswer, seriesOfResult } from './chartCache';

const two = { rsi_series: [{ date: 'a', rsi: 50 }, { date: 'b', rsi: 52 }] };

describe('chart answers', () => {
  it.each([
    { name: 'an error record', answer: { error: 'Unknown range: 10Y', ...two }, show: false },
    { name: 'series of one point each', answer: { rsi_series: [{ date: 'a', rsi: 50 }], price_series: [{ date: 'a', close: 1 }] }, show: false },
    { name: 'no answer at all', answer: null, show: false },
    { name: 'one series worth drawing', answer: two, show: true },
  ])('$name: shown $show', ({ answer, show }) => {
    const { entry, show: shown } = entryOfAnswer(answer);
    expect(shown).toBe(show);
    expect(entry).toEqual(show ? { ...EMPTY_SERIES, ...two } : EMPTY_SERIES);
  });

  it('the dossier gives its series only when it has RSI points; missing series are empty', () => {
    expect(seriesOfResult({ technicals: two })).toEqual({ ...EMPTY_SERIES, ...two });
    expect(seriesOfResult({ technicals: { rsi_series: [], price_series: [{ date: 'a', close: 1 }] } })).toBeNull();
    expect(seriesOfResult(null)).toBeNull();
  });
});

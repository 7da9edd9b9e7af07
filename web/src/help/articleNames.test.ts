// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { boldNames, missingControls, missingNames, normalizeName } from './articleNames';

describe('the names an article sets in bold', () => {
  it.each([
    { name: 'plain names in order, once each', md: '**Open** and **Closed**, then **Open** again', out: ['Open', 'Closed'] },
    { name: 'a path names each step, without the full stop', md: 'In **Settings → Trading → Exit Formula.**', out: ['Settings', 'Trading', 'Exit Formula'] },
    { name: 'a colon after a label is not part of it', md: '**Import into:** a portfolio', out: ['Import into'] },
    { name: 'table cells count too', md: '| **Roll DTE Threshold** | 7 |', out: ['Roll DTE Threshold'] },
    { name: 'no bold, no names', md: 'A *cross reference* and `code`', out: [] },
  ])('$name', ({ md, out }) => {
    expect(boldNames(md)).toEqual(out);
  });

  it('are found in any case and spacing, and the missing ones are listed', () => {
    const page = normalizeName('OPEN POSITIONS\n  View\u00a0all →  Delta Δ');
    expect(missingNames(['Open Positions', 'View all →', 'delta δ', 'Premium Collected'], page)).toEqual(['Premium Collected']);
  });
});

describe('a name is found only as a control of the page', () => {
  const controls = ['Price Decimal Places', 'OPEN  POSITIONS', 'View\u00a0all →', 'Delta Δ47.0', 'Account fees', 'Refresh (R)'];
  it.each([
    { name: 'a control\'s own text, in any case and spacing', names: ['price decimal places', 'Open Positions', 'View all →'], missing: [] },
    { name: 'whole words inside a short control text', names: ['Delta', 'fees', 'Refresh'], missing: [] },
    { name: 'not inside a longer word', names: ['Account fee', 'Posit'], missing: ['Account fee', 'Posit'] },
    { name: 'a name the page does not have', names: ['Premium Collected'], missing: ['Premium Collected'] },
  ])('$name', ({ names, missing }) => {
    expect(missingControls(names, controls)).toEqual(missing);
  });

  it('a sentence of the page is not a control: a name found only there is missing', () => {
    const sentence = 'Price Decimal Places shows prices with 0, 1 or 2 decimals on every page of the desk.';
    expect(missingControls(['Price Decimal Places'], [sentence])).toEqual(['Price Decimal Places']);
    expect(missingNames(['Price Decimal Places'], normalizeName(sentence))).toEqual([]);
  });
});

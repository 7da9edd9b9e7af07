import { describe, expect, it } from 'vitest';
import { boldNames, missingNames, normalizeName } from './articleNames';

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

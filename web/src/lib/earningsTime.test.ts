// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { earningsSession, earningsSessionLabel } from './earningsTime';

describe('earnings time of day as the sync stores it', () => {
  it.each([
    ['BMO', 'BMO', 'Before Market Open'],
    ['AMC', 'AMC', 'After Market Close'],
    ['amc', 'AMC', 'After Market Close'],
    ['Unknown', null, null],
    ['', null, null],
    [null, null, null],
    [undefined, null, null],
    ['pm', null, null],
  ])('%s reads as %s, labelled %s', (stored, session, label) => {
    expect(earningsSession(stored)).toBe(session);
    expect(earningsSessionLabel(stored)).toBe(label);
  });
});

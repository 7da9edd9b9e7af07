// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chipLabel, dayLook, initialMonth, initialSelection, monthCells, monthTitle, pressChip, pressDay, stepMonth, type Selection } from './calendar';

const press = (sel: Selection, ...days: string[]) => days.reduce(pressDay, sel);
const empty = initialSelection(null, null);

describe('choosing a range', () => {
  it.each([
    { name: '10 then 20', days: ['2024-05-10', '2024-05-20'], range: ['2024-05-10', '2024-05-20'] },
    { name: '20 then 10 gives 10 to 20', days: ['2024-05-20', '2024-05-10'], range: ['2024-05-10', '2024-05-20'] },
    { name: 'the same day twice: a one-day range', days: ['2024-05-10', '2024-05-10'], range: ['2024-05-10', '2024-05-10'] },
    { name: 'a third press starts over', days: ['2024-05-10', '2024-05-20', '2024-06-02'], range: ['2024-06-02', null] },
  ])('$name', ({ days, range }) => {
    const sel = press(empty, ...days);
    expect([sel.start, sel.end]).toEqual(range);
  });

  it('starts by choosing the end when only a start is given', () => {
    const sel = initialSelection('2024-05-10', '');
    expect(sel.phase).toBe('end');
    expect(pressDay(sel, '2024-05-12')).toEqual({ start: '2024-05-10', end: '2024-05-12', phase: 'start' });
  });

  it('START clears both dates; END clears the end only', () => {
    const sel = press(empty, '2024-05-10', '2024-05-20');
    expect(pressChip(sel, 'start')).toEqual({ start: null, end: null, phase: 'start' });
    expect(pressChip(sel, 'end')).toEqual({ start: '2024-05-10', end: null, phase: 'end' });
    expect(pressChip(empty, 'end')).toBe(empty);
  });

  it('previews the range while the end is chosen', () => {
    const sel = press(empty, '2024-05-10');
    const looks = ['2024-05-09', '2024-05-10', '2024-05-12', '2024-05-14', '2024-05-15'].map((d) => dayLook(d, sel, '2024-05-14'));
    expect(looks).toEqual(['none', 'edge', 'preview-inside', 'preview-edge', 'none']);
    expect(dayLook('2024-05-12', sel, '2024-05-08')).toBe('none');
    const done = pressDay(sel, '2024-05-14');
    expect(dayLook('2024-05-12', done, null)).toBe('inside');
  });
});

describe('the month grid', () => {
  it.each([
    { month: { year: 2024, month: 1 }, title: 'February 2024', blanks: 4, days: 29 },
    { month: { year: 2023, month: 9 }, title: 'October 2023', blanks: 0, days: 31 },
    { month: { year: 2024, month: 5 }, title: 'June 2024', blanks: 6, days: 30 },
  ])('$title', ({ month, title, blanks, days }) => {
    const cells = monthCells(month);
    expect(monthTitle(month)).toBe(title);
    expect(cells.blanks).toBe(blanks);
    expect(cells.days).toHaveLength(days);
    expect(cells.days[0]).toMatch(/-01$/);
  });

  it('steps across years', () => {
    expect(stepMonth({ year: 2024, month: 0 }, -1)).toEqual({ year: 2023, month: 11 });
    expect(stepMonth({ year: 2024, month: 11 }, 1)).toEqual({ year: 2025, month: 0 });
  });

  it('opens on the month of the start, else this month', () => {
    expect(initialMonth('2023-08-15', new Date(2024, 4, 1))).toEqual({ year: 2023, month: 7 });
    expect(initialMonth('', new Date(2024, 4, 1))).toEqual({ year: 2024, month: 4 });
  });

  it('labels the chips', () => {
    expect([chipLabel('2024-01-05'), chipLabel(null)]).toEqual(['Jan 5', '—']);
  });
});

import { fireEvent, render } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { RowGroup } from '../../lib/tableGroups';
import { GroupedTable, type GroupSelection } from './GroupedTable';
import { TableRow } from './TableRow';

interface Fill {
  id: string;
  symbol: string;
}

const FILLS: Fill[] = [
  { id: '1', symbol: 'KO' },
  { id: '2', symbol: 'KO' },
  { id: '3', symbol: 'AMD' },
];
const GROUPS: RowGroup<Fill>[] = [
  { key: 'AMD', label: 'AMD', rows: [FILLS[2]!], color: '#ff0000' },
  { key: 'KO', label: 'KO', rows: [FILLS[0]!, FILLS[1]!], color: null },
];
const COLS = [
  { key: 'symbol', cell: (f: Fill) => f.symbol },
  { key: 'id', cell: (f: Fill) => `#${f.id}` },
];

interface Setup {
  groups?: RowGroup<Fill>[] | null;
  open?: string[];
  empty?: ReactNode;
  selection?: GroupSelection<Fill>;
  badge?: (g: RowGroup<Fill>) => ReactNode;
}

/** The table as a page holds it: the open groups in state, every change reported. */
function renderTable({ groups = GROUPS, open = [], empty = null, selection, badge }: Setup = {}) {
  const changes: string[][] = [];
  function Page() {
    const [openGroups, setOpenGroups] = useState(() => new Set(open));
    return (
      <GroupedTable
        tableRef={null}
        width={300}
        head={<thead><tr><th>Symbol</th><th>Id</th></tr></thead>}
        span={2}
        rows={FILLS}
        groups={groups}
        empty={empty}
        openGroups={openGroups}
        onOpenGroupsChange={(next) => {
          changes.push([...next].sort());
          setOpenGroups(next);
        }}
        renderRow={(f) => <TableRow key={f.id} cols={COLS} input={f} attrs={{ 'data-fill': f.id }} clickable={false} onClick={() => {}} />}
        groupBadge={badge}
        groupFigures={(g) => <span>{g.rows.length} fills</span>}
        selection={selection}
      />
    );
  }
  const view = render(<Page />);
  const shownFills = () => [...view.container.querySelectorAll('tr[data-fill]')].map((tr) => tr.getAttribute('data-fill'));
  const header = (label: string) => view.container.querySelector<HTMLElement>(`tr[data-group-header="${label}"]`)!;
  return { changes, shownFills, header, container: view.container };
}

describe('grouped ledger table', () => {
  it('without groups lists the rows in their order', () => {
    const t = renderTable({ groups: null });
    expect(t.shownFills()).toEqual(['1', '2', '3']);
    expect(t.container.querySelector('tr[data-group-header]')).toBeNull();
  });

  it('a header shows its arrow, badge, label and figures; only open groups list their rows', () => {
    const t = renderTable({ open: ['KO'], badge: (g) => <i data-dot={g.color ?? 'none'} /> });
    expect(t.header('KO').textContent).toBe('▾KO2 fills');
    expect(t.header('AMD').textContent).toBe('▸AMD1 fills');
    expect(t.header('AMD').querySelector('[data-dot="#ff0000"]')).not.toBeNull();
    expect(t.header('KO').title).toBe('Double-click to expand/collapse all');
    expect(t.shownFills()).toEqual(['1', '2']);
  });

  it.each<[string, string[], (t: ReturnType<typeof renderTable>) => void, string[]]>([
    ['a click opens a shut group', [], (t) => fireEvent.click(t.header('AMD')), ['AMD']],
    ['a click shuts an open one', ['AMD', 'KO'], (t) => fireEvent.click(t.header('KO')), ['AMD']],
    ['a double click opens every group', ['KO'], (t) => fireEvent.doubleClick(t.header('AMD')), ['AMD', 'KO']],
    ['a double click with every group open shuts them all', ['AMD', 'KO'], (t) => fireEvent.doubleClick(t.header('KO')), []],
  ])('%s', (_name, open, act, after) => {
    const t = renderTable({ open });
    act(t);
    expect(t.changes.at(-1)).toEqual(after);
  });

  it('while selecting, a header click picks its group and folds nothing; a double click does nothing', () => {
    const onClick = vi.fn();
    const t = renderTable({ open: ['KO'], selection: { title: 'Click to select/deselect all in group', marker: () => <b data-box />, onClick } });
    fireEvent.click(t.header('KO'));
    fireEvent.doubleClick(t.header('AMD'));
    expect(onClick.mock.calls.map(([g]) => (g as RowGroup<Fill>).label)).toEqual(['KO']);
    expect(t.changes).toEqual([]);
    expect(t.header('KO').title).toBe('Click to select/deselect all in group');
    expect(t.header('KO').querySelector('[data-box]')).not.toBeNull();
    expect(t.header('KO').textContent).not.toContain('▾');
  });

  it('an empty table shows its empty row in place of the body', () => {
    const t = renderTable({ open: ['KO'], empty: <tr data-empty><td colSpan={2}>No fills</td></tr> });
    expect(t.container.querySelector('tbody')!.textContent).toBe('No fills');
    expect(t.shownFills()).toEqual([]);
  });
});

describe('ledger table row', () => {
  const row = (props: Partial<Parameters<typeof TableRow<Fill>>[0]> = {}) => {
    const { container } = render(
      <table>
        <tbody>
          <TableRow cols={COLS} input={FILLS[0]!} attrs={{ 'data-fill': '1' }} clickable={false} onClick={() => {}} {...props} />
        </tbody>
      </table>,
    );
    return container.querySelector<HTMLElement>('tr[data-fill="1"]')!;
  };

  it.each<[string, boolean | undefined, string | undefined, string | null, string]>([
    ['outside selection: its own tint, no selection state', undefined, 'red', null, 'red'],
    ['selecting, not picked: its own tint', false, 'red', 'false', 'red'],
    ['picked: the accent tint over its own, outlined', true, 'red', 'true', 'color-mix(in srgb, var(--accent) 14%, transparent)'],
  ])('%s', (_name, selected, background, aria, shade) => {
    const tr = row({ selected, background });
    expect(tr.getAttribute('aria-selected')).toBe(aria);
    expect(tr.style.background).toBe(shade);
    expect(tr.style.outline).toBe(selected ? '1px solid var(--accent)' : '');
    expect(tr.textContent).toBe('KO#1');
  });

  it('a shift press keeps the page’s text unselected; the click reaches the page', () => {
    const onClick = vi.fn();
    const tr = row({ onClick, clickable: true });
    expect(fireEvent.mouseDown(tr, { shiftKey: true })).toBe(false);
    expect(fireEvent.mouseDown(tr)).toBe(true);
    fireEvent.click(tr);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(tr.style.cursor).toBe('pointer');
  });

  it('a sticky first cell stays opaque under the row’s tint', () => {
    const first = row({ stickyFirst: true, background: 'red' }).querySelector('td')!;
    expect(first.style.position).toBe('sticky');
    expect(first.style.background).toContain('var(--bg-base)');
    expect(row().querySelector('td')!.style.position).toBe('');
  });
});

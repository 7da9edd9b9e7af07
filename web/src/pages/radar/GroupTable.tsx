// The frame both Zilo result tables share: a "Columns" menu, sortable headers, one row per
// group that opens into its candidates, with sort, hidden columns and open groups kept.

import { Fragment, type ReactNode } from 'react';
import type { SortDir } from './putScreen';
import { ColumnsMenu, isStringArray, readJson, readText } from './radarParts';
import { tableStyles } from './tableStyles';
import { useTableChoices, type TableChoiceKeys } from './useTableChoices';
import type { Group } from './zilo';

export interface GroupColumn {
  key: string;
  label: string;
  sortable?: boolean;
  /** A label that the headers' capitals would change (δ). */
  keepCase?: boolean;
  cell: (g: Group) => ReactNode;
}


export interface GroupTableProps {
  storageKeys: TableChoiceKeys;
  columns: readonly GroupColumn[];
  groups: readonly Group[];
  /** The groups in the order of a sort. */
  sort: (groups: readonly Group[], key: string, dir: SortDir) => Group[];
  detail: (g: Group, sortKey: string, sortDir: SortDir) => ReactNode;
  actions?: (g: Group) => ReactNode;
  testId: string;
}

/** Expanded groups as stored: a JSON list, or one stored value read as a set of one. */
function readExpanded(key: string): Set<string> {
  const list = readJson<string[] | null>(key, null, (v): v is string[] => isStringArray(v));
  if (list) return new Set(list);
  const raw = readText(key);
  if (raw === null) return new Set();
  try {
    const one: unknown = JSON.parse(raw);
    return typeof one === 'string' || typeof one === 'number' ? new Set([String(one)]) : new Set();
  } catch {
    return new Set([raw]);
  }
}

export function GroupTable({ storageKeys: keys, columns, groups, sort, detail, actions, testId }: GroupTableProps) {
  const { sortKey, sortDir, hidden, expanded, sortOn, toggleCol, toggleRow: toggle, toggleAll: openAll } = useTableChoices(keys, [], readExpanded);
  const shown = columns.filter((c) => !hidden.has(c.key));
  const ordered = sort(groups, sortKey, sortDir);
  const span = shown.length + 1 + (actions ? 1 : 0);
  const toggleAll = () => openAll(ordered.map((g) => g.key));

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <ColumnsMenu columns={columns} hidden={hidden} onToggle={toggleCol} />
      <div style={tableStyles.scroller}>
      <table style={tableStyles.table} data-testid={testId}>
        <thead>
          <tr>
            <th style={{ ...tableStyles.th, width: 24 }} />
            {shown.map((c) => {
              const sortable = c.sortable !== false;
              const active = sortable && c.key === sortKey;
              return (
                <th
                  key={c.key}
                  onClick={sortable ? () => sortOn(c.key) : undefined}
                  style={{
                    ...tableStyles.th,
                    cursor: sortable ? 'pointer' : 'default',
                    color: active ? 'var(--accent-lit)' : tableStyles.th.color,
                    textTransform: c.keepCase ? 'none' : 'uppercase',
                  }}
                >
                  {c.label}
                  {active ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
                </th>
              );
            })}
            {actions && <th style={tableStyles.th} />}
          </tr>
        </thead>
        <tbody>
          {ordered.map((g) => {
            const open = expanded.has(g.key);
            return (
              <Fragment key={g.key}>
                <tr style={{ cursor: 'pointer' }} data-group={g.key} onClick={() => toggle(g.key)} onDoubleClick={toggleAll}>
                  <td style={{ ...tableStyles.td, color: 'var(--text-dim)' }}>{open ? '▼' : '▶'}</td>
                  {shown.map((c) => (
                    <td key={c.key} style={tableStyles.td}>
                      {c.cell(g)}
                    </td>
                  ))}
                  {actions && (
                    <td style={{ ...tableStyles.td, textAlign: 'right' }} onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
                      {actions(g)}
                    </td>
                  )}
                </tr>
                {open && (
                  <tr>
                    <td colSpan={span} style={tableStyles.detailTd}>
                      {detail(g, sortKey, sortDir)}
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
      </div>
    </div>
  );
}

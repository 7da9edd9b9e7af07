// The frame both Zilo result tables share: a "Columns" menu, sortable headers, one row per
// group that opens into its candidates, with sort, hidden columns and open groups kept.

import { Fragment, useState, type ReactNode } from 'react';
import type { SortDir } from './putScreen';
import { ColumnsMenu, readJson, readText, writeStorage, isStringArray } from './radarParts';
import { tableStyles } from './tableStyles';
import type { Group } from './zilo';

export interface GroupColumn {
  key: string;
  label: string;
  sortable?: boolean;
  cell: (g: Group) => ReactNode;
}

export interface GroupTableKeys {
  sortKey: string;
  sortDir: string;
  hidden: string;
  expanded: string;
}

export interface GroupTableProps {
  storageKeys: GroupTableKeys;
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
  const [sortKey, setSortKey] = useState(() => readText(keys.sortKey) || 'score');
  const [sortDir, setSortDir] = useState<SortDir>(() => (readText(keys.sortDir) === 'asc' ? 'asc' : 'desc'));
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set(readJson(keys.hidden, [], isStringArray)));
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => readExpanded(keys.expanded));

  const shown = columns.filter((c) => !hidden.has(c.key));
  const ordered = sort(groups, sortKey, sortDir);
  const span = shown.length + 1 + (actions ? 1 : 0);

  const sortOn = (key: string) => {
    const dir: SortDir = key === sortKey ? (sortDir === 'asc' ? 'desc' : 'asc') : 'desc';
    setSortKey(key);
    setSortDir(dir);
    writeStorage(keys.sortKey, key);
    writeStorage(keys.sortDir, dir);
  };
  const toggleCol = (key: string) => {
    const next = new Set(hidden);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setHidden(next);
    writeStorage(keys.hidden, JSON.stringify([...next]));
  };
  const toggle = (key: string) => {
    const next = new Set(expanded);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setExpanded(next);
    writeStorage(keys.expanded, JSON.stringify([...next]));
  };
  // Shown only: storage follows at the next single toggle.
  const toggleAll = () => setExpanded(ordered.every((g) => expanded.has(g.key)) ? new Set() : new Set(ordered.map((g) => g.key)));

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <ColumnsMenu columns={columns} hidden={hidden} onToggle={toggleCol} />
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
                  style={{ ...tableStyles.th, cursor: sortable ? 'pointer' : 'default', color: active ? 'var(--accent-lit)' : tableStyles.th.color }}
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
  );
}

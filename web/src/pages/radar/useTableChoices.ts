// A result table's choices kept in storage: sort column and direction (a new column starts
// descending), hidden columns and open rows. A double click opens or closes all rows on
// screen only; storage follows at the next single toggle.

import { useState } from 'react';
import type { SortDir } from './putScreen';
import { isStringArray, readJson, readText, writeStorage } from './radarParts';

export interface TableChoiceKeys {
  sortKey: string;
  sortDir: string;
  hidden: string;
  expanded: string;
}

function toggled(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

export function useTableChoices(keys: TableChoiceKeys, defaultHidden: readonly string[], readExpanded: (key: string) => Set<string>) {
  const [sortKey, setSortKey] = useState(() => readText(keys.sortKey) || 'score');
  const [sortDir, setSortDir] = useState<SortDir>(() => (readText(keys.sortDir) === 'asc' ? 'asc' : 'desc'));
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set(readJson(keys.hidden, [...defaultHidden], isStringArray)));
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => readExpanded(keys.expanded));

  const sortOn = (key: string) => {
    const dir: SortDir = key === sortKey ? (sortDir === 'asc' ? 'desc' : 'asc') : 'desc';
    setSortKey(key);
    setSortDir(dir);
    writeStorage(keys.sortKey, key);
    writeStorage(keys.sortDir, dir);
  };
  const toggleCol = (key: string) => {
    const next = toggled(hidden, key);
    setHidden(next);
    writeStorage(keys.hidden, JSON.stringify([...next]));
  };
  const toggleRow = (key: string) => {
    const next = toggled(expanded, key);
    setExpanded(next);
    writeStorage(keys.expanded, JSON.stringify([...next]));
  };
  const toggleAll = (all: readonly string[]) => setExpanded(all.every((k) => expanded.has(k)) ? new Set() : new Set(all));

  return { sortKey, sortDir, hidden, expanded, sortOn, toggleCol, toggleRow, toggleAll };
}

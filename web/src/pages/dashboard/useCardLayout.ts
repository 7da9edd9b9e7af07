// One card group's layout in state, stored whole on every change, with the drag that reorders it.

import { useCallback, useState } from 'react';
import { useDragReorder } from '../../widgets/columns/useDragReorder';
import type { CustomizeGroup } from '../../widgets/table/CustomizeMenu';
import { loadCardLayout, storeCardLayout, toggleHidden, visibleKeys, type CardDef, type CardLayout } from './cardLayout';

export interface CardLayoutState {
  layout: CardLayout;
  visible: string[];
  toggle: (key: string) => void;
  drag: ReturnType<typeof useDragReorder>;
}

export function useCardLayout(storageKey: string, defs: readonly CardDef[]): CardLayoutState {
  const [layout, setLayout] = useState<CardLayout>(() => loadCardLayout(storageKey, defs));
  const change = useCallback(
    (update: (l: CardLayout) => CardLayout) => {
      setLayout((l) => {
        const next = update(l);
        storeCardLayout(storageKey, next);
        return next;
      });
    },
    [storageKey],
  );
  const setOrder = useCallback((update: (keys: string[]) => string[]) => change((l) => ({ ...l, order: update(l.order) })), [change]);
  const drag = useDragReorder(setOrder);
  const toggle = useCallback((key: string) => change((l) => toggleHidden(l, key)), [change]);
  return { layout, visible: visibleKeys(layout), toggle, drag };
}

/** The "Customize" check list of one card group. */
export function customizeGroup(title: string, defs: readonly CardDef[], cards: CardLayoutState): CustomizeGroup {
  return { title, items: defs, hidden: new Set(cards.layout.hidden), onToggle: cards.toggle };
}

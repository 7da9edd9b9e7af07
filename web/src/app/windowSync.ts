// Keeps the four shared selections in step across the windows of the desktop program
// through the shell's event bus. Each change is sent once; receivers apply it without
// sending it on, and ignore their own events.

import { useEffect, useRef } from 'react';
import { emit, isPopoutWindow, listen, windowLabel } from '../host';

export type SidebarSyncKey = 'account' | 'underlying' | 'book' | 'dateRange';

export const SIDEBAR_SYNC_EVENT = 'sidebar-sync';
export const SIDEBAR_SYNC_REQUEST_EVENT = 'sidebar-sync-request';

export interface SidebarSyncPayload {
  key: SidebarSyncKey;
  value: unknown;
  from: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

export function broadcastSidebarSync(key: SidebarSyncKey, value: unknown): void {
  emit(SIDEBAR_SYNC_EVENT, { key, value, from: windowLabel() } satisfies SidebarSyncPayload);
}

/** Calls `handler` with every value of `key` that another window sends. */
export function useSidebarSyncListener(key: SidebarSyncKey, handler: (value: unknown) => void): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(
    () =>
      listen(SIDEBAR_SYNC_EVENT, (payload) => {
        if (!isRecord(payload) || payload.key !== key) return;
        if (payload.from === windowLabel()) return;
        handlerRef.current(payload.value);
      }),
    [key],
  );
}

/** Outside popouts: answers a popout's sync request with this window's current value of `key`. */
export function useSidebarSyncResponder(key: SidebarSyncKey, value: unknown): void {
  const valueRef = useRef(value);
  useEffect(() => {
    valueRef.current = value;
  });
  useEffect(() => {
    if (isPopoutWindow()) return;
    return listen(SIDEBAR_SYNC_REQUEST_EVENT, () => broadcastSidebarSync(key, valueRef.current));
  }, [key]);
}

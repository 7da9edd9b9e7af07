import { useCallback, useEffect, useMemo, useState, type CSSProperties } from 'react';
import { api, type Account } from '../../api/api';
import { getFormatterSettings } from '../../lib/format';
import { ConfirmPopover, anchorOf, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { useAccounts } from '../selections/AccountContext';
import { useSync } from '../sync/SyncContext';
import { InlineEdit } from './InlineEdit';
import { RowButton } from './SidebarParts';
import { ACCT_ORDER_KEY, accountOrder, moveTo, readTextList, sameList, writeValue } from './sidebarLayout';
import {
  badgeStyle,
  emptyTextStyle,
  handleStyle,
  labelStyle,
  rowStyle,
  sectionStyle,
  sectionTitleStyle,
} from './sidebarStyles';
import { useDragReorder } from './useDragReorder';

interface CascadePreview {
  trades?: number;
  positions?: number;
  wheel_cycles?: number;
  books?: number;
}

interface PendingDelete {
  account: Account;
  anchor: PopoverAnchor;
  preview: CascadePreview;
}

function count(n: unknown): string {
  const value = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  return value.toLocaleString(getFormatterSettings().numberFormat);
}

/** "This will remove 40 trades, …": what deleting a portfolio takes with it. */

// A portfolio's name wraps rather than being cut: two accounts at one broker often differ only
// at the end ("Tasty Margin", "Tasty Roth IRA").
const wrappedLabelStyle: CSSProperties = { ...labelStyle, overflow: 'visible', whiteSpace: 'normal', overflowWrap: 'anywhere', lineHeight: 1.3 };

export function deleteDetail(p: CascadePreview): string {
  return (
    `This will remove ${count(p.trades)} trades, ${count(p.positions)} positions, ` +
    `${count(p.wheel_cycles)} cycles, and ${count(p.books)} strategies. This cannot be undone.`
  );
}

function accountBadge(a: Account): { text: string; color: string } | null {
  if (a.is_ira) return { text: 'IRA', color: 'var(--color-warning)' };
  if (a.is_lta) return { text: 'LTA', color: 'var(--color-roll)' };
  if (a.is_user_created) return null;
  return { text: 'INV', color: 'var(--color-interest)' };
}

function messageOf(err: unknown): string {
  return err instanceof Error && err.message ? err.message : String(err);
}

function useAccountOrder(accounts: Account[]) {
  const [stored, setStored] = useState(() => readTextList(localStorage, ACCT_ORDER_KEY));
  const numbers = useMemo(() => accounts.map((a) => a.account_number), [accounts]);
  const order = useMemo(() => accountOrder(stored, numbers), [stored, numbers]);
  // Rewritten whenever it changes, also when accounts came or went.
  useEffect(() => {
    if (numbers.length === 0 || sameList(order, stored)) return;
    writeValue(localStorage, ACCT_ORDER_KEY, JSON.stringify(order));
    setStored(order);
  }, [order, stored, numbers.length]);
  const move = useCallback(
    (dragged: string, over: string) => {
      const next = moveTo(order, dragged, over);
      writeValue(localStorage, ACCT_ORDER_KEY, JSON.stringify(next));
      setStored(next);
    },
    [order],
  );
  return { order, move };
}

/** The accounts: choose one, sync one, rename, delete a user portfolio, drag to reorder. */
export function PortfolioSection() {
  const { accounts, current, setCurrent, refreshAccounts, loadError, loaded } = useAccounts();
  const { syncing, syncStatus, handleSync, setShowSyncModal } = useSync();
  const { order, move } = useAccountOrder(accounts);
  const drag = useDragReorder<string>(move);
  const [editing, setEditing] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The account this page asked to sync, until the status names the one under way.
  const [requested, setRequested] = useState<string | null>(null);
  const syncingAccount = !syncing ? null : syncStatus?.status === 'syncing' ? syncStatus.account_number : requested;

  const byNumber = useMemo(() => new Map(accounts.map((a) => [a.account_number, a])), [accounts]);
  const rows = order.map((n) => byNumber.get(n)).filter((a): a is Account => a !== undefined);

  const syncTip = (a: Account) => {
    if (syncing && syncingAccount === a.account_number) return 'View sync progress';
    if (syncing) return 'Sync in progress — view log';
    return `Sync ${a.label || a.account_number}`;
  };

  const pressSync = (a: Account) => {
    if (syncing) {
      setShowSyncModal(true);
      return;
    }
    setRequested(a.account_number);
    void handleSync(a.broker ? { account_number: a.account_number, broker: a.broker } : { account_number: a.account_number });
  };

  const rename = async (a: Account, label: string) => {
    setError(null);
    try {
      await api.setAccountLabel(a.account_number, label);
    } catch (err) {
      setError(`Rename failed: ${messageOf(err)}`);
    }
    await refreshAccounts();
  };

  const askDelete = async (a: Account, anchor: PopoverAnchor) => {
    setError(null);
    try {
      const preview = await api.cascadePreview<CascadePreview>(a.account_number);
      setPending({ account: a, anchor, preview: preview ?? {} });
    } catch (err) {
      setError(`Delete failed: ${messageOf(err)}`);
    }
  };

  const confirmDelete = async (a: Account) => {
    try {
      await api.deleteAccount(a.account_number);
    } catch (err) {
      setError(`Delete failed: ${messageOf(err)}`);
      return;
    }
    if (current === a.account_number) setCurrent(rows.find((r) => r.account_number !== a.account_number)?.account_number ?? null);
    await refreshAccounts();
  };

  return (
    <section style={sectionStyle} aria-label="Portfolio">
      <h3 style={sectionTitleStyle}>Portfolio</h3>
      <div style={{ maxHeight: 150, overflowY: 'auto' }}>
        {loaded && rows.length === 0 && (
          <div style={emptyTextStyle}>No portfolios yet — sync your brokerage or create a manual portfolio.</div>
        )}
        {!loaded && loadError && <div style={{ ...emptyTextStyle, color: 'var(--color-negative-soft)' }}>{loadError}</div>}
        {rows.map((a) => {
          const selected = a.account_number === current;
          const badge = accountBadge(a);
          const spinning = syncing && syncingAccount === a.account_number;
          return (
            <div
              key={a.account_number}
              data-testid={`account-${a.account_number}`}
              aria-current={selected ? 'true' : undefined}
              style={{ ...rowStyle(selected), opacity: drag.dragging === a.account_number ? 0.6 : 1 }}
              {...drag.rowProps(a.account_number)}
              onClick={() => {
                if (drag.takeClickAfterDrag() || editing === a.account_number) return;
                setCurrent(a.account_number);
              }}
            >
              <span aria-hidden="true" style={handleStyle}>
                ⠿
              </span>
              {badge && <span style={badgeStyle(badge.color)}>{badge.text}</span>}
              {editing === a.account_number ? (
                <InlineEdit
                  initial={a.label}
                  ariaLabel={`Name of ${a.account_number}`}
                  onSave={(label) => void rename(a, label)}
                  onClose={() => setEditing(null)}
                />
              ) : (
                <>
                  <span style={wrappedLabelStyle}>{a.label || a.account_number}</span>
                  {!a.is_user_created && (
                    <RowButton
                      label={syncTip(a)}
                      style={spinning ? { color: 'var(--color-positive)' } : undefined}
                      onPress={() => pressSync(a)}
                    >
                      {/* The mark turns, the button stays put under the pointer. */}
                      <span style={{ display: 'inline-block', animation: spinning ? 'spin 1s linear infinite' : undefined }}>↻</span>
                    </RowButton>
                  )}
                  <RowButton label="Rename" onPress={() => setEditing(a.account_number)}>
                    ✎
                  </RowButton>
                  {!!a.is_user_created && (
                    <RowButton label="Delete" onPress={(e) => void askDelete(a, anchorOf(e.currentTarget))}>
                      ×
                    </RowButton>
                  )}
                </>
              )}
            </div>
          );
        })}
      </div>
      {error && <div style={{ ...emptyTextStyle, color: 'var(--color-negative-soft)' }}>{error}</div>}
      {pending && (
        <ConfirmPopover
          anchor={pending.anchor}
          title={`Delete "${pending.account.label || pending.account.account_number}"?`}
          detail={deleteDetail(pending.preview)}
          confirmLabel="Delete"
          confirmColor="var(--color-negative)"
          onConfirm={() => void confirmDelete(pending.account)}
          onClose={() => setPending(null)}
        />
      )}
    </section>
  );
}

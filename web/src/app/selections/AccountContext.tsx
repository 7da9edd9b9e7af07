import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, type Account } from '../../api/api';
import { isPopoutWindow } from '../../host';
import { broadcastSidebarSync, useSidebarSyncListener, useSidebarSyncResponder } from '../windowSync';

/** Until the first list arrives, the list is asked for again at this period. */
const RETRY_MS = 5000;

export interface AccountContextValue {
  accounts: Account[];
  current: string | null;
  setCurrent: (accountNumber: string | null) => void;
  currentLabel: string;
  refreshAccounts: () => Promise<void>;
  loadError: string | null;
  loaded: boolean;
}

export const AccountContext = createContext<AccountContextValue | null>(null);

function asAccountNumber(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function AccountProvider({ children }: { children: ReactNode }) {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [current, setCurrentState] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const currentRef = useRef(current);
  currentRef.current = current;
  const mounted = useRef(true);

  const setCurrent = useCallback((accountNumber: string | null) => {
    setCurrentState(accountNumber);
    broadcastSidebarSync('account', accountNumber);
  }, []);

  const refreshAccounts = useCallback(async (): Promise<void> => {
    try {
      const list = await api.accounts();
      if (!mounted.current) return;
      const rows = Array.isArray(list) ? list : [];
      setAccounts(rows);
      setLoadError(null);
      setLoaded(true);
      // Popouts take the main window's account instead of choosing one.
      const first = rows[0];
      if (!isPopoutWindow() && first && currentRef.current === null) {
        currentRef.current = first.account_number;
        setCurrent(first.account_number);
      }
    } catch (err) {
      if (!mounted.current) return;
      setLoadError(err instanceof Error && err.message ? err.message : 'Failed to load accounts');
      throw err;
    }
  }, [setCurrent]);

  useEffect(() => {
    mounted.current = true;
    let succeeded = false;
    const load = () => {
      if (succeeded) return;
      refreshAccounts().then(
        () => {
          succeeded = true;
          clearInterval(timer);
        },
        () => {},
      );
    };
    const timer = setInterval(load, RETRY_MS);
    load();
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [refreshAccounts]);

  useSidebarSyncListener('account', (value) => setCurrentState(asAccountNumber(value)));
  useSidebarSyncResponder('account', current);

  const currentLabel = useMemo(() => {
    if (current === null) return '';
    return accounts.find((a) => a.account_number === current)?.label || current;
  }, [accounts, current]);

  const value = useMemo(
    () => ({
      accounts,
      current,
      setCurrent,
      currentLabel,
      // Callers refresh after a change and show their own errors; the provider keeps `loadError`.
      refreshAccounts: () => refreshAccounts().catch(() => {}),
      loadError,
      loaded,
    }),
    [accounts, current, setCurrent, currentLabel, refreshAccounts, loadError, loaded],
  );
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

export function useAccounts(): AccountContextValue {
  const ctx = useContext(AccountContext);
  if (!ctx) throw new Error('useAccounts must be used inside AccountProvider');
  return ctx;
}

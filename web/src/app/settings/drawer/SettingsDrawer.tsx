// The settings drawer: a panel beside the sidebar with the groups of settings. Loaded on
// first opening; stays mounted afterwards so that it slides out when closed.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../../host';
import { useAccounts } from '../../selections/AccountContext';
import { DARK_SURFACE_CLASS } from '../../theme/tokens';
import { useSettingsDrawer } from '../SettingsDrawerContext';
import { AlpacaCard, TastyTradeCard } from './BrokerCards';
import { asCredentialStatus, type CredentialStatus } from './credentialStatus';
import { CredentialRow, TradierEnvironment } from './CredentialRows';
import { CsvImport } from './CsvImport';
import { DisplayGroup } from './DisplayGroup';
import { Footer } from './Footer';
import { IntelligenceGroup } from './IntelligenceGroup';
import { MobileGroup } from './MobileGroup';
import { readOpenGroups, writeOpenGroups, type OpenGroups } from './openGroups';
import { GROUP_COLORS, GROUP_TITLES, Group, Section, type GroupTitle } from './parts';
import { PortfolioNames } from './PortfolioNames';
import { drawerRequest, jsonBody } from './request';
import { StorageGroup, keepDaysFrom } from './StorageGroup';
import { SyncGroup, asSyncFolderStatus, type SyncFolderStatus } from './SyncGroup';
import { TradingGroup } from './TradingGroup';

const SLIDE = '0.22s';
const CONNECTIONS_COLOR = GROUP_COLORS.Connections;

/** The open groups, with the first-start rule and the target a page asked for. */
function useOpenGroups(open: boolean) {
  const stored = useRef(readOpenGroups());
  const [groups, setGroups] = useState<OpenGroups>(() => stored.current ?? {});
  const { accounts, loaded } = useAccounts();
  const { targetSection, clearTargetSection } = useSettingsDrawer();
  const firstLoadSeen = useRef(false);

  const openGroup = useCallback((title: string) => {
    setGroups((old) => {
      const next = { ...old, [title]: true };
      writeOpenGroups(next);
      return next;
    });
  }, []);

  const toggle = (title: GroupTitle) =>
    setGroups((old) => {
      const next = { ...old };
      if (next[title]) delete next[title];
      else next[title] = true;
      writeOpenGroups(next);
      return next;
    });

  useEffect(() => {
    if (!loaded || firstLoadSeen.current) return;
    firstLoadSeen.current = true;
    if (stored.current === null && accounts.length === 0) openGroup('Connections');
  }, [loaded, accounts.length, openGroup]);

  useEffect(() => {
    if (!open || targetSection === null) return;
    openGroup(targetSection);
    clearTargetSection();
    // Once the group has rendered open, bring it into view.
    requestAnimationFrame(() => {
      const el = [...document.querySelectorAll('[data-group]')].find((g) => g.getAttribute('data-group') === targetSection);
      el?.scrollIntoView?.({ block: 'start' });
    });
  }, [open, targetSection, openGroup, clearTargetSection]);

  return { groups, toggle };
}

/** What the drawer reloads each time it opens; a failed load keeps what was there. */
function useDrawerLoads(open: boolean) {
  const [status, setStatus] = useState<CredentialStatus>({});
  const [syncFolder, setSyncFolder] = useState<SyncFolderStatus | null>(null);
  const [keepDays, setKeepDays] = useState(7);

  const loadSyncFolder = useCallback(async () => {
    try {
      const next = asSyncFolderStatus(await invoke<unknown>('get_sync_status'));
      if (next) setSyncFolder(next);
    } catch {
      // No shell, or it failed: the group stays as it was.
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    drawerRequest('/api/credentials/status').then(
      async (res) => {
        const body = res.ok ? await jsonBody(res) : null;
        if (alive) setStatus(asCredentialStatus(body));
      },
      () => {},
    );
    drawerRequest('/api/backup/keep-days').then(
      async (res) => {
        const body = res.ok ? await jsonBody(res) : null;
        if (alive) setKeepDays(keepDaysFrom(res.ok, body));
      },
      () => {},
    );
    void loadSyncFolder();
    return () => {
      alive = false;
    };
  }, [open, loadSyncFolder]);

  const patch = useCallback((changes: CredentialStatus) => setStatus((old) => ({ ...old, ...changes })), []);
  return { status, patch, syncFolder, loadSyncFolder, keepDays, setKeepDays };
}

function GetStarted() {
  return (
    <div
      role="note"
      style={{
        margin: '4px 0 12px',
        padding: '10px 12px',
        borderRadius: 8,
        border: `1px solid color-mix(in srgb, ${CONNECTIONS_COLOR} 40%, transparent)`,
        background: `color-mix(in srgb, ${CONNECTIONS_COLOR} 10%, transparent)`,
      }}
    >
      <div style={{ fontSize: 13, fontWeight: 700, color: 'var(--text-primary)', marginBottom: 4 }}>Get started</div>
      <div style={{ fontSize: 11.5, color: 'var(--text-body)', lineHeight: 1.5 }}>
        Connect a broker or import a CSV to begin tracking your portfolio. Add credentials or import data from the <b>Connections</b> section
        below.
      </div>
    </div>
  );
}

export default function SettingsDrawer() {
  const { open, setOpen } = useSettingsDrawer();
  const { accounts, loaded } = useAccounts();
  const { groups, toggle } = useOpenGroups(open);
  const loads = useDrawerLoads(open);
  const { status, patch } = loads;

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, setOpen]);

  const bodies: Record<GroupTitle, () => ReactNode> = {
    Connections: () => (
      <>
        <Section title="API Keys" color={CONNECTIONS_COLOR}>
          <TastyTradeCard status={status} patch={patch} />
          <AlpacaCard status={status} patch={patch} />
          <CredentialRow label="Finnhub" hint="Earnings, sectors, stock metrics" credentialKey="FINNHUB_API_KEY" status={status} patch={patch} />
          <CredentialRow label="Tradier Token" hint="Options data for put and call screens" credentialKey="TRADIER_TOKEN" status={status} patch={patch} />
          <TradierEnvironment status={status} patch={patch} />
          <CredentialRow label="Anthropic" hint="Tamsel AI responses" credentialKey="ANTHROPIC_API_KEY" status={status} patch={patch} />
        </Section>
        <Section title="CSV Import" color={CONNECTIONS_COLOR}>
          <CsvImport />
        </Section>
        <Section title="Portfolio Names" color={CONNECTIONS_COLOR}>
          <PortfolioNames />
        </Section>
      </>
    ),
    Intelligence: () => <IntelligenceGroup />,
    Trading: () => <TradingGroup />,
    Display: () => <DisplayGroup />,
    Storage: () => <StorageGroup keepDays={loads.keepDays} onKeepDays={loads.setKeepDays} />,
    Sync: () => <SyncGroup status={loads.syncFolder} reload={loads.loadSyncFolder} />,
    Mobile: () => <MobileGroup />,
  };

  return (
    <>
      <div
        aria-hidden="true"
        data-testid="settings-dim"
        onClick={() => setOpen(false)}
        style={{
          position: 'fixed',
          top: 0,
          bottom: 0,
          right: 0,
          left: 'var(--sidebar-width, 200px)',
          zIndex: 180,
          background: 'rgba(0, 0, 0, 0.28)',
          opacity: open ? 1 : 0,
          pointerEvents: open ? 'auto' : 'none',
          transition: `opacity ${SLIDE}`,
        }}
      />
      <div
        className={DARK_SURFACE_CLASS}
        role="dialog"
        aria-label="Settings"
        aria-hidden={!open}
        inert={!open}
        style={{
          position: 'fixed',
          top: 0,
          bottom: 0,
          left: 'var(--sidebar-width, 200px)',
          width: 420,
          maxWidth: 'calc(100vw - var(--sidebar-width, 200px))',
          zIndex: 190,
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--bg-sidebar)',
          borderRight: '1px solid var(--border)',
          boxShadow: open ? '8px 0 32px rgba(0, 0, 0, 0.35)' : 'none',
          color: 'var(--text-body)',
          transform: open ? 'translateX(0)' : 'translateX(calc(-100% - var(--sidebar-width, 200px)))',
          visibility: open ? 'visible' : 'hidden',
          transition: `transform ${SLIDE} ease, visibility ${SLIDE}`,
        }}
      >
        <header style={{ flexShrink: 0, display: 'flex', alignItems: 'flex-start', padding: '16px 18px 12px', borderBottom: '1px solid var(--border)' }}>
          <div style={{ flex: 1 }}>
            <h2 style={{ margin: 0, fontSize: 16, fontWeight: 700, color: 'var(--text-primary)' }}>Settings</h2>
            <div style={{ fontSize: 11, color: 'var(--text-dim)', marginTop: 2 }}>Preferences are saved automatically.</div>
          </div>
          <button
            type="button"
            aria-label="Close settings"
            onClick={() => setOpen(false)}
            style={{ border: 'none', background: 'transparent', color: 'var(--text-muted)', fontSize: 20, lineHeight: 1, cursor: 'pointer', padding: 2 }}
          >
            ×
          </button>
        </header>
        <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '8px 18px 16px' }}>
          {loaded && accounts.length === 0 && <GetStarted />}
          {GROUP_TITLES.map((title) => (
            <Group key={title} title={title} open={Boolean(groups[title])} onToggle={() => toggle(title)}>
              {bodies[title]()}
            </Group>
          ))}
        </div>
        <Footer />
      </div>
    </>
  );
}

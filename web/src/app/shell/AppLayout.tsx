import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { listen } from '../../host';
import { useAccounts } from '../selections/AccountContext';
import { useSettingsDrawer } from '../settings/SettingsDrawerContext';
import { SettingsDrawerHost } from '../settings/SettingsDrawerHost';
import { Sidebar } from '../sidebar/Sidebar';
import { SyncModal } from '../sync/SyncModal';
import { UpdateBanner } from '../update/UpdateBanner';
import { AppRoutes } from './AppRoutes';
import { ownPopoutRoute } from './windowKind';

function PopoutLayout() {
  return (
    <div style={{ height: '100vh', overflowY: 'auto' }}>
      <AppRoutes />
    </div>
  );
}

/** The menu's Navigate items and Settings… act on the main window only. */
function useMainWindowMenu(): void {
  const navigate = useNavigate();
  const { setOpen } = useSettingsDrawer();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  useEffect(() => {
    const stopNavigate = listen('menu-navigate', (route) => {
      if (typeof route === 'string' && route.startsWith('/')) void navigateRef.current(route);
    });
    const stopSettings = listen('menu-open-settings', () => setOpen(true));
    return () => {
      stopNavigate();
      stopSettings();
    };
  }, [setOpen]);
}

/** The first time the loaded account list is empty, the settings drawer opens: accounts get connected there. */
function useDrawerForEmptyDesk(): void {
  const { accounts, loaded } = useAccounts();
  const { setOpen } = useSettingsDrawer();
  const done = useRef(false);
  useEffect(() => {
    if (done.current || !loaded || accounts.length > 0) return;
    done.current = true;
    setOpen(true);
  }, [loaded, accounts.length, setOpen]);
}

function MainLayout() {
  useMainWindowMenu();
  useDrawerForEmptyDesk();
  return (
    <div style={{ display: 'flex', height: '100vh' }}>
      <Sidebar />
      <SettingsDrawerHost />
      <SyncModal />
      <main
        style={{
          flex: 1,
          minWidth: 0,
          marginLeft: 'var(--sidebar-width, 200px)',
          display: 'flex',
          flexDirection: 'column',
          height: '100vh',
        }}
      >
        <UpdateBanner />
        <div style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
          <AppRoutes />
        </div>
      </main>
    </div>
  );
}

/** The frame of the pages: full chrome in the main window, only the page in a popout. */
export function AppLayout() {
  // A window's kind is fixed for the page's life.
  const [popoutRoute] = useState(ownPopoutRoute);
  return popoutRoute === null ? <MainLayout /> : <PopoutLayout />;
}

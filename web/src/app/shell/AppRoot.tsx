import { useEffect, useRef, useState } from 'react';
import { BrowserRouter } from 'react-router';
import { AUTH_REQUIRED_EVENT } from '../../api/client';
import { emit, isPopoutWindow, windowLabel } from '../../host';
import { AppProviders } from '../AppProviders';
import { ChatWidget } from '../chat/ChatWidget';
import { SIDEBAR_SYNC_REQUEST_EVENT } from '../windowSync';
import { AppLayout } from './AppLayout';
import { authAfterRefusal, initialAuthState, type AuthState } from './authState';
import { installGlobalErrorReporting } from './errorReporting';
import { FirstRunScreen } from './FirstRunScreen';
import { IntelAnalyzeRouter } from './IntelAnalyzeRouter';
import { KeyPrompt } from './KeyPrompt';
import { useZoom } from './useZoom';

function Application() {
  return (
    <BrowserRouter>
      <AppProviders>
        <AppLayout />
        <IntelAnalyzeRouter />
        <ChatWidget />
      </AppProviders>
    </BrowserRouter>
  );
}

const SIGNED_IN: AuthState = { signedIn: true, firstRun: false };

/** The page of every window: zoom, error reporting, and the first run, key prompt or application. */
export function AppRoot() {
  useZoom();
  const [auth, setAuth] = useState<AuthState>(initialAuthState);

  // A new popout pulls the shared selections of the other windows, once.
  const requested = useRef(false);
  useEffect(() => {
    if (requested.current || !isPopoutWindow()) return;
    requested.current = true;
    emit(SIDEBAR_SYNC_REQUEST_EVENT, { from: windowLabel() });
  }, []);

  useEffect(() => installGlobalErrorReporting(), []);

  useEffect(() => {
    const onRefused = () => setAuth(authAfterRefusal());
    window.addEventListener(AUTH_REQUIRED_EVENT, onRefused);
    return () => window.removeEventListener(AUTH_REQUIRED_EVENT, onRefused);
  }, []);

  if (auth.firstRun) return <FirstRunScreen onDone={() => setAuth(SIGNED_IN)} />;
  if (auth.signedIn) return <Application />;
  return <KeyPrompt onUnlocked={() => setAuth(SIGNED_IN)} />;
}

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLocation, useNavigate } from 'react-router';
import { tint } from '../../lib/format';
import { SpinningLogo } from '../../widgets/SpinningLogo';
import { useSync } from '../sync/SyncContext';
import { LOGO_CLICKS_KEY, writeValue } from './sidebarLayout';

/** A single click waits this long for a second one. */
export const CLICK_DELAY_MS = 250;
const WOBBLE_MS = 600;
const TOAST_LEAVE_AT_MS = 3200;
const TOAST_GONE_AT_MS = 3750;
export const TOAST_TEXT = 'Life rewards the curious.';

function bumpClicks(): number {
  let n = 0;
  try {
    n = Number.parseInt(localStorage.getItem(LOGO_CLICKS_KEY) ?? '0', 10);
  } catch {
    // Counted from zero.
  }
  const next = (Number.isFinite(n) && n > 0 ? n : 0) + 1;
  writeValue(localStorage, LOGO_CLICKS_KEY, String(next));
  return next;
}

function Toast({ leaving }: { leaving: boolean }) {
  return createPortal(
    <div
      role="status"
      className="brand-name"
      style={{
        position: 'fixed',
        top: 32,
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: 4000,
        padding: '8px 18px',
        borderRadius: 18,
        fontStyle: 'italic',
        fontWeight: 600,
        fontSize: 14,
        color: 'var(--text-primary)',
        background: tint('var(--bg-surface)', 70),
        backdropFilter: 'blur(10px)',
        WebkitBackdropFilter: 'blur(10px)',
        border: '1px solid var(--border-muted)',
        boxShadow: '0 8px 24px rgba(0, 0, 0, 0.3)',
        pointerEvents: 'none',
        whiteSpace: 'nowrap',
        animation: leaving ? 'toast-leave 0.5s ease forwards' : 'toast-enter 0.35s ease',
      }}
    >
      {TOAST_TEXT}
    </div>,
    document.body,
  );
}

/** The logo: a click goes to the dashboard, a double-click sets the mark spinning; it spins while a sync runs. */
export function SidebarLogo() {
  const { syncing } = useSync();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [spinToggled, setSpinToggled] = useState(false);
  const [wobble, setWobble] = useState(0);
  const [toast, setToast] = useState<'shown' | 'leaving' | null>(null);
  const pendingClick = useRef<ReturnType<typeof setTimeout> | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);

  useEffect(
    () => () => {
      if (pendingClick.current) clearTimeout(pendingClick.current);
      for (const t of timers.current) clearTimeout(t);
    },
    [],
  );

  const later = (ms: number, fn: () => void) => {
    timers.current.push(setTimeout(fn, ms));
  };

  const singleClick = () => {
    setWobble((w) => w + 1);
    later(WOBBLE_MS, () => setWobble(0));
    if (pathname !== '/dashboard') void navigate('/dashboard');
    if (bumpClicks() % 10 === 0) {
      setToast('shown');
      later(TOAST_LEAVE_AT_MS, () => setToast('leaving'));
      later(TOAST_GONE_AT_MS, () => setToast(null));
    }
  };

  const onClick = () => {
    if (pendingClick.current) clearTimeout(pendingClick.current);
    pendingClick.current = setTimeout(() => {
      pendingClick.current = null;
      singleClick();
    }, CLICK_DELAY_MS);
  };

  const onDoubleClick = () => {
    if (pendingClick.current) clearTimeout(pendingClick.current);
    pendingClick.current = null;
    setSpinToggled((s) => !s);
  };

  const spinning = syncing || spinToggled;
  return (
    <div
      data-testid="sidebar-logo"
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onMouseDown={(e) => {
        // A double-click must not select the word.
        if (e.detail > 1) e.preventDefault();
      }}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '12px 12px 8px',
        cursor: 'pointer',
        userSelect: 'none',
        flexShrink: 0,
      }}
    >
      <div
        key={wobble}
        style={{ width: 42, height: 42, flexShrink: 0, animation: wobble ? `logo-wobble ${WOBBLE_MS / 1000}s ease` : undefined }}
      >
        {spinning ? (
          <SpinningLogo running size={42} />
        ) : (
          <img src="/assets/tamsel-icon-transparent.svg" alt="Tamsel" width={42} height={42} draggable={false} />
        )}
      </div>
      <span className="brand-name" style={{ fontSize: 18, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-primary)' }}>
        TAMSEL
      </span>
      {toast && <Toast leaving={toast === 'leaving'} />}
    </div>
  );
}

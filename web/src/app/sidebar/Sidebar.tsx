import { useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { tint } from '../../lib/format';
import { useSettingsDrawer } from '../settings/SettingsDrawerContext';
import { DARK_SURFACE_CLASS } from '../theme/tokens';
import { DateRangeSection } from './DateRangeSection';
import { PagesSection } from './PagesSection';
import { PortfolioSection } from './PortfolioSection';
import { followPointer } from './pointerDrag';
import { SidebarLogo } from './SidebarLogo';
import { SIDEBAR_WIDTH, SIDEBAR_WIDTH_KEY, clamp, readSize, writeValue } from './sidebarLayout';
import { StrategiesSection } from './StrategiesSection';
import { SymbolSection } from './SymbolSection';
import { SyncSection } from './SyncSection';
import { ThemeSwatches } from './ThemeSwatches';

function setWidthVariable(px: number): void {
  document.documentElement.style.setProperty('--sidebar-width', `${px}px`);
}

/** The stored width in the CSS variable at once, and the right-edge strip that drags it. */
function useSidebarWidth() {
  const width = useRef(readSize(localStorage, SIDEBAR_WIDTH_KEY, SIDEBAR_WIDTH));
  const [resizing, setResizing] = useState(false);
  useLayoutEffect(() => setWidthVariable(width.current), []);

  const startResize = (e: MouseEvent) => {
    const startWidth = width.current;
    setResizing(true);
    followPointer(
      e,
      (dx) => {
        width.current = clamp(Math.round(startWidth + dx), SIDEBAR_WIDTH.min, SIDEBAR_WIDTH.max);
        setWidthVariable(width.current);
      },
      () => {
        setResizing(false);
        writeValue(localStorage, SIDEBAR_WIDTH_KEY, String(width.current));
      },
    );
  };
  return { startResize, resizing };
}

const frameStyle: CSSProperties = {
  position: 'fixed',
  top: 0,
  left: 0,
  bottom: 0,
  width: 'var(--sidebar-width, 200px)',
  minWidth: SIDEBAR_WIDTH.min,
  zIndex: 100,
  display: 'flex',
  flexDirection: 'column',
  background: 'var(--bg-sidebar)',
  borderRight: '1px solid var(--border)',
  color: 'var(--text-body)',
};

function SettingsButton() {
  const { open, setOpen } = useSettingsDrawer();
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      aria-pressed={open}
      onClick={() => setOpen(!open)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        padding: '7px 10px',
        borderRadius: 6,
        border: 'none',
        background: open || hover ? tint('var(--accent)', 12) : 'transparent',
        color: open ? 'var(--accent-lit)' : 'var(--text-muted)',
        fontSize: 11,
        fontWeight: 700,
        letterSpacing: '0.1em',
        cursor: 'pointer',
        fontFamily: 'inherit',
      }}
    >
      <span aria-hidden="true" style={{ fontSize: 14, letterSpacing: 0 }}>
        ⚙
      </span>
      SETTINGS
    </button>
  );
}

/** The main window's left column: sync, the shared selections, the pages, settings and theme. */
export function Sidebar() {
  const { startResize, resizing } = useSidebarWidth();
  const [edgeHover, setEdgeHover] = useState(false);
  return (
    <aside className={DARK_SURFACE_CLASS} aria-label="Sidebar" style={frameStyle}>
      <SidebarLogo />
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', overflowX: 'hidden' }}>
        <SyncSection />
        <PortfolioSection />
        <PagesSection />
        <DateRangeSection />
        <StrategiesSection />
        <SymbolSection />
      </div>
      <div style={{ flexShrink: 0, padding: '6px 8px 10px', borderTop: '1px solid var(--border)' }}>
        <SettingsButton />
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: '8px 10px 0' }}>
          <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>THEME</span>
          <ThemeSwatches />
        </div>
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        onMouseDown={startResize}
        onMouseEnter={() => setEdgeHover(true)}
        onMouseLeave={() => setEdgeHover(false)}
        style={{
          position: 'absolute',
          top: 0,
          right: -2,
          bottom: 0,
          width: 4,
          cursor: 'col-resize',
          background: edgeHover || resizing ? tint('var(--accent)', 60) : 'transparent',
          zIndex: 1,
        }}
      />
    </aside>
  );
}

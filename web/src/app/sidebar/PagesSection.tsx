import { useCallback, useRef, useState, type CSSProperties, type MouseEvent, type RefObject } from 'react';
import { NavLink, useLocation } from 'react-router';
import { tint } from '../../lib/format';
import { useTooltip, useTooltipFor } from '../../widgets/Tooltip';
import { openPopoutWindow, useOpenPopouts } from '../shell/popouts';
import {
  DASHBOARD_PAGE,
  NAV_ORDER_KEY,
  PAGES_HEIGHT,
  PAGES_HEIGHT_KEY,
  clamp,
  moveTo,
  navOrder,
  pagesInOrder,
  readStoredSize,
  readTextList,
  writeValue,
  type NavPage,
} from './sidebarLayout';
import { followPointer } from './pointerDrag';
import { ResizeGrip } from './SidebarParts';
import { handleStyle, iconButtonStyle, sectionStyle, sectionTitleStyle } from './sidebarStyles';
import { useDragReorder } from './useDragReorder';

function linkStyle(active: boolean): CSSProperties {
  return {
    flex: 1,
    minWidth: 0,
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    padding: '5px 6px',
    textDecoration: 'none',
    fontSize: 12.5,
    fontWeight: active ? 700 : 500,
    color: active ? 'var(--color-nav-active)' : 'var(--color-scan-accent)',
    whiteSpace: 'nowrap',
    overflow: 'hidden',
  };
}

function pageRowStyle(active: boolean): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 2,
    borderRadius: 6,
    paddingLeft: 4,
    background: active ? tint('var(--accent)', 10) : 'transparent',
    boxShadow: active ? 'inset 2px 0 0 var(--accent)' : 'none',
    userSelect: 'none',
  };
}

function PageLink({ page, onClick }: { page: NavPage; onClick?: (e: MouseEvent) => void }) {
  return (
    <NavLink
      to={page.route}
      draggable={false}
      onClick={onClick}
      style={({ isActive }) => linkStyle(isActive)}
    >
      <span aria-hidden="true" style={{ width: 14, textAlign: 'center', flexShrink: 0 }}>
        {page.icon}
      </span>
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{page.label}</span>
    </NavLink>
  );
}

function useNavOrder() {
  const [order, setOrder] = useState(() => navOrder(readTextList(localStorage, NAV_ORDER_KEY)));
  const move = useCallback((dragged: string, over: string) => {
    setOrder((old) => {
      const next = moveTo(old, dragged, over);
      writeValue(localStorage, NAV_ORDER_KEY, JSON.stringify(next));
      return next;
    });
  }, []);
  return { order, move };
}

/**
 * The grip under the list: drags the list's height within its bounds, kept on release. Until
 * the user has set one, the list is as tall as its eight rows, whatever the fonts of the window
 * make of a row.
 */
function usePagesHeight(list: RefObject<HTMLElement | null>) {
  const [height, setHeight] = useState<number | null>(() => readStoredSize(localStorage, PAGES_HEIGHT_KEY, PAGES_HEIGHT));
  const heightRef = useRef(height);
  heightRef.current = height;
  const startResize = (e: MouseEvent) => {
    const startHeight = heightRef.current ?? list.current?.offsetHeight ?? PAGES_HEIGHT.initial;
    followPointer(
      e,
      (_dx, dy) => {
        const next = clamp(startHeight + dy, PAGES_HEIGHT.min, PAGES_HEIGHT.max);
        heightRef.current = next;
        setHeight(next);
      },
      () => {
        if (heightRef.current !== null) writeValue(localStorage, PAGES_HEIGHT_KEY, String(Math.round(heightRef.current)));
      },
    );
  };
  return { height, startResize };
}

/** The pages: Dashboard first, then the seven in the user's order, each with its popout button. */
export function PagesSection() {
  const { order, move } = useNavOrder();
  const drag = useDragReorder<string>(move);
  const popouts = useOpenPopouts();
  const [hovered, setHovered] = useState<string | null>(null);
  const tip = useTooltipFor();
  const gripTip = useTooltip('Drag to resize');
  const listRef = useRef<HTMLElement>(null);
  const { height, startResize } = usePagesHeight(listRef);
  const { pathname } = useLocation();
  // The link's own rule: the route itself or a path below it (/intel/AAPL).
  const isActive = (route: string) => pathname === route || pathname.startsWith(`${route}/`);

  return (
    <section style={sectionStyle} aria-label="Pages">
      <h3 style={sectionTitleStyle}>Pages</h3>
      <nav ref={listRef} style={{ maxHeight: height ?? undefined, overflowY: 'auto' }}>
        <div style={pageRowStyle(isActive(DASHBOARD_PAGE.route))}>
          <span style={{ ...handleStyle, visibility: 'hidden' }} />
          <PageLink page={DASHBOARD_PAGE} />
        </div>
        {pagesInOrder(order).map((page) => {
          const open = popouts.has(page.route);
          const showPopout = open || (hovered === page.route && drag.dragging === null);
          const dragProps = drag.rowProps(page.route);
          return (
            <div
              key={page.route}
              data-testid={`page-${page.route.slice(1)}`}
              style={{ ...pageRowStyle(isActive(page.route)), opacity: drag.dragging === page.route ? 0.6 : 1 }}
              {...dragProps}
              onMouseEnter={() => {
                setHovered(page.route);
                dragProps.onMouseEnter();
              }}
              onMouseLeave={() => setHovered((h) => (h === page.route ? null : h))}
            >
              <span aria-hidden="true" style={handleStyle}>
                ⠿
              </span>
              <PageLink
                page={page}
                onClick={(e) => {
                  if (drag.takeClickAfterDrag()) e.preventDefault();
                }}
              />
              <button
                type="button"
                style={{
                  ...iconButtonStyle,
                  // Still there for the keyboard, which shows it by focusing it.
                  opacity: showPopout ? 1 : 0,
                  color: open ? 'var(--color-nav-active)' : iconButtonStyle.color,
                }}
                {...tip(open ? `Close ${page.label}` : `Open ${page.label} in new window`)}
                onFocus={(e) => {
                  setHovered(page.route);
                  tip(open ? `Close ${page.label}` : `Open ${page.label} in new window`).onFocus(e);
                }}
                onClick={() => openPopoutWindow(page.route, page.label)}
              >
                ↗
              </button>
            </div>
          );
        })}
      </nav>
      <ResizeGrip label="Resize the page list" tip={gripTip} onPress={startResize} />
    </section>
  );
}

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { tint } from '../lib/format';
import { placeTooltip, tooltipOrigin } from './placement';

/** Hover this long before the tooltip shows. */
export const TOOLTIP_DELAY_MS = 700;

export interface TooltipContextValue {
  show: (text: string, x: number, y: number) => void;
  hide: () => void;
}

export const TooltipContext = createContext<TooltipContextValue | null>(null);

interface Shown {
  text: string;
  x: number;
  y: number;
}

const boxStyle: CSSProperties = {
  position: 'fixed',
  zIndex: 2147483000,
  pointerEvents: 'none',
  padding: '5px 11px',
  fontSize: 11,
  color: 'var(--text-muted)',
  letterSpacing: '0.03em',
  lineHeight: 1.45,
  maxWidth: 320,
  whiteSpace: 'pre-line',
  background: tint('var(--bg-surface)', 55),
  backdropFilter: 'blur(6px)',
  WebkitBackdropFilter: 'blur(6px)',
  border: `1px solid ${tint('var(--border)', 70)}`,
  borderRadius: 5,
  boxShadow: '0 4px 14px rgba(0, 0, 0, 0.25)',
};

function sidebarWidth(): number {
  const raw = getComputedStyle(document.documentElement).getPropertyValue('--sidebar-width');
  const n = parseInt(raw, 10);
  return Number.isFinite(n) ? n : 0;
}

/** The window's single tooltip. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState<Shown | null>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  const cancel = () => {
    if (pending.current !== null) clearTimeout(pending.current);
    pending.current = null;
  };

  const show = useCallback((text: string, x: number, y: number) => {
    cancel();
    pending.current = setTimeout(() => {
      pending.current = null;
      setShown({ text, x, y });
    }, TOOLTIP_DELAY_MS);
  }, []);

  const hide = useCallback(() => {
    cancel();
    setShown(null);
  }, []);

  useEffect(() => cancel, []);

  // Once shown, measured and moved to stay inside the window.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!shown || !box) return;
    const rect = box.getBoundingClientRect();
    const { left, top } = placeTooltip(
      shown.x,
      shown.y,
      { width: rect.width, height: rect.height },
      { width: window.innerWidth, height: window.innerHeight },
      sidebarWidth(),
    );
    box.style.left = `${left}px`;
    box.style.top = `${top}px`;
  }, [shown]);

  const value = useMemo(() => ({ show, hide }), [show, hide]);
  const origin = shown ? tooltipOrigin(shown.x, shown.y) : null;
  return (
    <TooltipContext.Provider value={value}>
      {children}
      {shown && origin && (
        <div ref={boxRef} role="tooltip" style={{ ...boxStyle, left: origin.left, top: origin.top }}>
          {shown.text}
        </div>
      )}
    </TooltipContext.Provider>
  );
}

export function useTooltipContext(): TooltipContextValue {
  const ctx = useContext(TooltipContext);
  if (!ctx) throw new Error('useTooltipContext must be used inside TooltipProvider');
  return ctx;
}

export interface TooltipHandlers {
  onMouseEnter: (e: MouseEvent<HTMLElement | SVGElement>) => void;
  onMouseLeave: () => void;
  onFocus: (e: FocusEvent<HTMLElement | SVGElement>) => void;
  onBlur: () => void;
}

function handlersFor(ctx: TooltipContextValue, text: () => string): TooltipHandlers {
  return {
    onMouseEnter: (e) => {
      const t = text();
      if (t) ctx.show(t, e.clientX, e.clientY);
    },
    onMouseLeave: () => ctx.hide(),
    onFocus: (e) => {
      const t = text();
      if (!t) return;
      const r = e.currentTarget.getBoundingClientRect();
      ctx.show(t, r.left + r.width / 2, r.bottom);
    },
    onBlur: () => ctx.hide(),
  };
}

/** The four handlers that give one element a tooltip; the text is always the latest given. */
export function useTooltip(text: string): TooltipHandlers {
  const ctx = useTooltipContext();
  const textRef = useRef(text);
  useEffect(() => {
    textRef.current = text;
  });
  return useMemo(() => handlersFor(ctx, () => textRef.current), [ctx]);
}

/** For lists of elements: the handlers and an `aria-label` for each label. */
export function useTooltipFor(): (label: string) => TooltipHandlers & { 'aria-label': string } {
  const ctx = useTooltipContext();
  return useCallback((label: string) => ({ ...handlersFor(ctx, () => label), 'aria-label': label }), [ctx]);
}

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { api } from '../../api/api';
import { usePolling } from '../../api/polling';
import { tint } from '../../lib/format';
import { pageZoom } from '../../widgets/ConfirmPopover';
import { useAccounts } from '../selections/AccountContext';
import { useUnderlying } from '../selections/UnderlyingContext';
import { flyoutStyle } from './SidebarParts';
import { iconButtonStyle, inputStyle, sectionStyle, sectionTitleStyle } from './sidebarStyles';
import { usePressOutside } from './usePressOutside';

const LIST_WIDTH = 120;
const LIST_MAX_HEIGHT = 540;
const MARGIN = 8;

/** The symbols that contain the typed text, ignoring case. */
export function matchingSymbols(symbols: readonly string[], text: string): string[] {
  const needle = text.trim().toUpperCase();
  return needle === '' ? [...symbols] : symbols.filter((s) => s.toUpperCase().includes(needle));
}

function optionStyle(selected: boolean): CSSProperties {
  return {
    display: 'block',
    width: '100%',
    textAlign: 'left',
    padding: '4px 10px',
    border: 'none',
    background: selected ? tint('var(--color-selection)', 18) : 'transparent',
    color: selected ? 'var(--text-primary)' : 'var(--text-body)',
    fontWeight: selected ? 700 : 500,
    fontSize: 12,
    cursor: 'pointer',
    fontFamily: 'inherit',
  };
}

/** The underlying symbol every page filters by, picked from the current account's symbols. */
export function SymbolSection() {
  const { current: account } = useAccounts();
  const { underlying, setUnderlying } = useUnderlying();
  const fetcher = useCallback(() => api.underlyings<string[]>(account), [account]);
  const { data } = usePolling(fetcher);
  const symbols = Array.isArray(data) ? data.filter((s): s is string => typeof s === 'string') : null;
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const section = useRef<HTMLElement>(null);

  // Another account: the typed text goes.
  useEffect(() => setText(''), [account]);

  // A symbol the account no longer trades is no filter.
  useEffect(() => {
    if (symbols && underlying !== null && !symbols.includes(underlying)) setUnderlying(null);
    // Only a newly loaded list decides, not a change of the symbol itself.
  }, [data]);

  usePressOutside(open, [section, list], () => {
    setOpen(false);
    setText('');
  });

  // Opened on a chosen symbol: that symbol in the middle of the list.
  useLayoutEffect(() => {
    if (!open || !underlying || !list.current) return;
    const item = list.current.querySelector<HTMLElement>(`[data-symbol="${CSS.escape(underlying)}"]`);
    if (!item) return;
    list.current.scrollTop = item.offsetTop - list.current.clientHeight / 2 + item.offsetHeight / 2;
  }, [open, underlying]);

  const pick = (symbol: string) => {
    setUnderlying(symbol);
    setOpen(false);
    setText('');
  };

  const matches = matchingSymbols(symbols ?? [], text);
  const viewportHeight = window.innerHeight / pageZoom();
  const showField = underlying === null || open;

  return (
    <section ref={section} style={sectionStyle} aria-label="Symbol">
      <h3 style={sectionTitleStyle}>Symbol</h3>
      {showField ? (
        <input
          ref={field}
          value={text}
          placeholder="Filter symbol…"
          aria-label="Filter symbol"
          style={inputStyle}
          onChange={(e) => {
            setText(e.target.value);
            setOpen(true);
          }}
          onFocus={() => setOpen(true)}
          onMouseDown={() => {
            // A press on the empty field closes the open list.
            if (open && text === '' && document.activeElement === field.current) setOpen(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              setOpen(false);
              setText('');
            }
          }}
        />
      ) : (
        <div
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            padding: '3px 4px 3px 9px',
            borderRadius: 12,
            background: tint('var(--color-selection)', 16),
            border: `1px solid ${tint('var(--color-selection)', 45)}`,
            color: 'var(--text-primary)',
            fontSize: 12,
            fontWeight: 700,
          }}
        >
          <button
            type="button"
            aria-label={`Change symbol ${underlying}`}
            style={{ background: 'none', border: 'none', color: 'inherit', font: 'inherit', cursor: 'pointer', padding: 0 }}
            onClick={() => {
              setOpen(true);
              // The field replaces the chip in this render; focus it once it is there.
              requestAnimationFrame(() => field.current?.focus());
            }}
          >
            {underlying}
          </button>
          <button
            type="button"
            aria-label="Clear symbol"
            style={iconButtonStyle}
            onClick={() => {
              setUnderlying(null);
              setText('');
            }}
          >
            ×
          </button>
        </div>
      )}
      {open && (
        <div
          ref={list}
          role="listbox"
          aria-label="Symbols"
          style={{
            ...flyoutStyle({ bottom: MARGIN }, LIST_WIDTH, Math.min(LIST_MAX_HEIGHT, viewportHeight - 2 * MARGIN)),
            overflowY: 'auto',
            padding: '4px 0',
          }}
        >
          {matches.length === 0 ? (
            <div style={{ padding: '4px 10px', fontSize: 11, color: 'var(--text-dim)' }}>No matches</div>
          ) : (
            matches.map((s) => (
              <button
                key={s}
                type="button"
                role="option"
                aria-selected={s === underlying}
                data-symbol={s}
                style={optionStyle(s === underlying)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(s)}
              >
                {s}
              </button>
            ))
          )}
        </div>
      )}
    </section>
  );
}

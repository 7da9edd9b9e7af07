// The chat panel's rules as plain functions: tool-call chips, the focus symbol and the
// panel's resizing.

export interface ToolCall {
  name: string;
  input: Record<string, unknown>;
}

const given = (v: unknown) => v !== undefined && v !== null && v !== '';

function withItems(label: string, items: unknown[]): string {
  const shown = items.filter(given).map(String);
  return shown.length ? `${label} (${shown.join(', ')})` : label;
}

/** The chip text of a tool the assistant calls. */
export function toolCallLabel({ name, input }: ToolCall): string {
  const i = input;
  switch (name) {
    case 'get_position_details':
      return `Looking up position #${String(i.position_id)}`;
    case 'list_positions':
      return withItems('Listing positions', [
        i.symbol,
        i.account,
        i.direction,
        given(i.option_type) ? (i.option_type === 'P' ? 'puts' : 'calls') : undefined,
        i.instrument,
      ]);
    case 'compute_roll':
      return `Modeling roll to $${String(i.new_strike)} ${String(i.new_exp)}`;
    case 'current_quote':
      return `Fetching live quote for ${String(i.symbol)}`;
    case 'historical_trades':
      return withItems('Querying trades', [i.symbol, i.action, given(i.since) ? `since ${String(i.since)}` : undefined]);
    case 'simulate_underlying_move': {
      const s = given(i.symbol) ? String(i.symbol) : '?';
      if (i.use_earnings_move) return `Modeling ${s} earnings move`;
      if (given(i.target_price)) return `Modeling ${s} → $${String(i.target_price)}`;
      if (given(i.pct_change)) return `Modeling ${s} ${Number(i.pct_change) > 0 ? '+' : ''}${String(i.pct_change)}%`;
      return `Modeling ${s} scenario`;
    }
    default:
      return `Calling ${name}`;
  }
}

/** The sidebar's underlying when set, else the symbol of an Intel route, upper-cased; else null. */
export function focusSymbol(underlying: string | null, pathname: string): string | null {
  if (underlying) return underlying;
  const m = /^\/intel\/([A-Za-z0-9.]+)\/?$/.exec(pathname);
  return m ? m[1]!.toUpperCase() : null;
}

export interface PanelSize {
  width: number;
  height: number;
}

export const PANEL_DEFAULT: PanelSize = { width: 460, height: 620 };
export const PANEL_MIN: PanelSize = { width: 320, height: 400 };

/** The grip grows the panel to the left and upwards; `dx`, `dy` are the pointer's movement. */
export function resizedPanel(start: PanelSize, dx: number, dy: number): PanelSize {
  return { width: Math.max(PANEL_MIN.width, start.width - dx), height: Math.max(PANEL_MIN.height, start.height - dy) };
}

export interface HistoryEntry {
  role: 'user' | 'assistant';
  content: string;
}

/** The stored thread as the history route answers it; entries of another shape are left out. */
export function historyEntries(answer: unknown): HistoryEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((m: unknown) => {
    if (m === null || typeof m !== 'object') return [];
    const { role, content } = m as { role?: unknown; content?: unknown };
    if ((role !== 'user' && role !== 'assistant') || typeof content !== 'string') return [];
    return [{ role, content }];
  });
}

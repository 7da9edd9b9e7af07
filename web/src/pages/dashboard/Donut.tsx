import { Cell, Pie, PieChart } from 'recharts';

export interface DonutSlice {
  key: string;
  value: number;
  color: string;
  opacity: number;
}

/** A 120 × 120 ring of slices; a click on a slice hands its key over. */
export function Donut({ slices, label, onSlice }: { slices: readonly DonutSlice[]; label: string; onSlice: (key: string) => void }) {
  return (
    <div role="img" aria-label={label} style={{ width: 120, height: 120, flex: 'none' }}>
      <PieChart width={120} height={120}>
        <Pie
          data={slices.map((s) => ({ name: s.key, value: s.value }))}
          dataKey="value"
          nameKey="name"
          cx="50%"
          cy="50%"
          innerRadius={32}
          outerRadius={52}
          stroke="none"
          isAnimationActive={false}
          onClick={(_, index) => {
            const s = slices[index];
            if (s) onSlice(s.key);
          }}
        >
          {slices.map((s) => (
            <Cell key={s.key} fill={s.color} fillOpacity={s.opacity} style={{ cursor: 'pointer', outline: 'none' }} />
          ))}
        </Pie>
      </PieChart>
    </div>
  );
}

export interface LegendRow {
  key: string;
  label: string;
  value: string;
  color: string;
  opacity: number;
  clickable: boolean;
}

/** The rows beside a donut: colour, name and share; a click on a clickable row hands its key over. */
export function DonutLegend({ rows, onRow, maxHeight }: { rows: readonly LegendRow[]; onRow: (key: string) => void; maxHeight?: number }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 3, minWidth: 0, flex: 1, maxHeight, overflowY: maxHeight ? 'auto' : undefined }}>
      {rows.map((r) => (
        <button
          key={r.key}
          type="button"
          disabled={!r.clickable}
          onClick={() => onRow(r.key)}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 6,
            padding: '1px 2px',
            border: 'none',
            background: 'none',
            color: 'var(--text-body)',
            fontSize: 11,
            textAlign: 'left',
            opacity: r.opacity,
            cursor: r.clickable ? 'pointer' : 'default',
          }}
        >
          <span style={{ width: 8, height: 8, flex: 'none', borderRadius: 2, background: r.color }} />
          <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{r.label}</span>
          <span style={{ color: 'var(--text-muted)' }}>{r.value}</span>
        </button>
      ))}
    </div>
  );
}

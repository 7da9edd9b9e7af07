// The wheel drawn for a desk without accounts: sell puts, get assigned, sell calls, get called
// away. A comet runs the upper arc in the first half of each turn and the lower in the second;
// the covered call's expiry loop marches in the first half, the put's in the second.

const TURN_S = 11.6;
const CSP = { x: 112, y: 180 };
const CC = { x: 248, y: 180 };
const R = 46;

// Upper arc CSP → CC and lower arc CC → CSP: mirror images of one length, so the comet, which
// runs both (a move between them counts no distance), spends half the turn on each.
const UPPER = `M ${CSP.x + 16} ${CSP.y - 43} Q 180 30 ${CC.x - 16} ${CC.y - 43}`;
const LOWER = `M ${CC.x - 16} ${CC.y + 43} Q 180 330 ${CSP.x + 16} ${CSP.y + 43}`;
const loop = (x: number, side: -1 | 1) =>
  `M ${x + side * 38} ${CSP.y - 26} C ${x + side * 100} ${CSP.y - 62}, ${x + side * 100} ${CSP.y + 62}, ${x + side * 40} ${CSP.y + 24}`;

const COLORS = {
  interest: 'var(--color-interest)',
  warning: 'var(--color-warning)',
  positive: 'var(--color-positive)',
  accent: 'var(--accent)',
} as const;
type Tone = keyof typeof COLORS;

const label = { fontSize: 11, fontWeight: 600, letterSpacing: '0.04em' } as const;

function Station({ x, title, sub, tone }: { x: number; title: string; sub: string; tone: Tone }) {
  const color = COLORS[tone];
  return (
    <g>
      <circle cx={x} cy={CSP.y} r={R} fill={`color-mix(in srgb, ${color} 12%, var(--bg-surface))`} stroke={color} strokeWidth={2} />
      <text x={x} y={CSP.y - 2} textAnchor="middle" style={{ fontSize: 13, fontWeight: 700, fill: 'var(--text-primary)' }}>
        {title}
      </text>
      <text x={x} y={CSP.y + 14} textAnchor="middle" style={{ fontSize: 9, fill: color }}>
        {sub}
      </text>
    </g>
  );
}

/** Dashes that march during one half of the turn: `first` for the first half. */
function MarchingLoop({ d, tone, first }: { d: string; tone: Tone; first: boolean }) {
  return (
    <path d={d} fill="none" stroke={COLORS[tone]} strokeWidth={1.5} strokeDasharray="5 5" markerEnd={`url(#wheel-arrow-${tone})`}>
      <animate attributeName="stroke-dashoffset" values={first ? '0;-60;-60' : '0;0;-60'} keyTimes="0;0.5;1" dur={`${TURN_S}s`} repeatCount="indefinite" />
    </path>
  );
}

export function WheelDiagram() {
  return (
    <figure aria-label="The Wheel Strategy" style={{ margin: '8px 24px 24px', display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 8 }}>
      <figcaption style={{ fontSize: 14, fontWeight: 700, color: 'var(--text-primary)' }}>The Wheel Strategy</figcaption>
      <svg width={360} height={360} viewBox="0 0 360 360" role="img" aria-hidden="true" style={{ background: 'var(--bg-surface)', border: '1px solid var(--border)', borderRadius: 12 }}>
        <defs>
          {/* One arrow head per colour: a marker does not take the colour of the line it ends. */}
          {(Object.keys(COLORS) as Tone[]).map((tone) => (
            <marker key={tone} id={`wheel-arrow-${tone}`} viewBox="0 0 10 10" refX="8" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
              <path d="M 0 0 L 10 5 L 0 10 z" fill={COLORS[tone]} />
            </marker>
          ))}
        </defs>
        <path d={UPPER} fill="none" stroke={COLORS.interest} strokeWidth={2} markerEnd="url(#wheel-arrow-interest)" />
        <path d={LOWER} fill="none" stroke={COLORS.warning} strokeWidth={2} markerEnd="url(#wheel-arrow-warning)" />
        <text x={180} y={70} textAnchor="middle" style={{ ...label, fill: COLORS.interest }}>
          assigned
        </text>
        <text x={180} y={300} textAnchor="middle" style={{ ...label, fill: COLORS.warning }}>
          called away
        </text>
        <MarchingLoop d={loop(CSP.x, -1)} tone="positive" first={false} />
        <MarchingLoop d={loop(CC.x, 1)} tone="accent" first />
        <text x={CSP.x - 62} y={CSP.y + 70} textAnchor="middle" style={{ ...label, fontSize: 10, fill: 'var(--text-muted)' }}>
          put expires
        </text>
        <text x={CC.x + 62} y={CC.y + 70} textAnchor="middle" style={{ ...label, fontSize: 10, fill: 'var(--text-muted)' }}>
          call expires
        </text>
        <Station x={CSP.x} title="Sell CSP" sub="cash-secured put" tone="positive" />
        <Station x={CC.x} title="Sell CC" sub="covered call" tone="accent" />
        <circle r={4.5} fill="#ffffff" stroke="var(--accent)" strokeWidth={1} data-comet>
          <animateMotion dur={`${TURN_S}s`} repeatCount="indefinite" path={`${UPPER} ${LOWER}`} />
        </circle>
      </svg>
    </figure>
  );
}

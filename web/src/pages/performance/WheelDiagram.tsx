// The wheel drawn for a desk without accounts: sell puts, get assigned, sell calls, get called
// away. A comet runs the upper arc in the first half of each turn and the lower in the second;
// the covered call's expiry loop marches in the first half, the put's in the second.

const TURN_S = 11.6;
const CSP = { x: 100, y: 180 };
const CC = { x: 260, y: 180 };
const R = 46;

// Upper arc CSP → CC and lower arc CC → CSP: mirror images of one length, so the comet, which
// runs both (a move between them counts no distance), spends half the turn on each.
const UPPER = `M ${CSP.x + 18} ${CSP.y - 43} Q 180 60 ${CC.x - 18} ${CC.y - 43}`;
const LOWER = `M ${CC.x - 18} ${CC.y + 43} Q 180 300 ${CSP.x + 18} ${CSP.y + 43}`;
const LOOP_CSP = `M ${CSP.x - 38} ${CSP.y - 27} C ${CSP.x - 110} ${CSP.y - 60}, ${CSP.x - 110} ${CSP.y + 60}, ${CSP.x - 38} ${CSP.y + 27}`;
const LOOP_CC = `M ${CC.x + 38} ${CC.y - 27} C ${CC.x + 110} ${CC.y - 60}, ${CC.x + 110} ${CC.y + 60}, ${CC.x + 38} ${CC.y + 27}`;

const label = { fontSize: 11, fontWeight: 600, letterSpacing: '0.04em' } as const;

function Station({ x, y, title, sub, color }: { x: number; y: number; title: string; sub: string; color: string }) {
  return (
    <g>
      <circle cx={x} cy={y} r={R} fill={`color-mix(in srgb, ${color} 12%, transparent)`} stroke={color} strokeWidth={2} />
      <text x={x} y={y - 2} textAnchor="middle" style={{ fontSize: 13, fontWeight: 700, fill: 'var(--text-primary)' }}>
        {title}
      </text>
      <text x={x} y={y + 14} textAnchor="middle" style={{ fontSize: 9, fill: color }}>
        {sub}
      </text>
    </g>
  );
}

/** Dashes that march during one half of the turn: `first` for the first half. */
function MarchingLoop({ d, color, first }: { d: string; color: string; first: boolean }) {
  return (
    <path d={d} fill="none" stroke={color} strokeWidth={1.5} strokeDasharray="5 5" markerEnd="url(#wheel-arrow-loop)" style={{ color }}>
      <animate
        attributeName="stroke-dashoffset"
        values={first ? '0;-60;-60' : '0;0;-60'}
        keyTimes="0;0.5;1"
        dur={`${TURN_S}s`}
        repeatCount="indefinite"
      />
    </path>
  );
}

export function WheelDiagram() {
  return (
    <figure aria-label="The Wheel Strategy" style={{ margin: '8px 24px 24px', display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 8 }}>
      <figcaption style={{ fontSize: 14, fontWeight: 700, color: 'var(--text-primary)' }}>The Wheel Strategy</figcaption>
      <svg width={360} height={360} viewBox="0 0 360 360" role="img" aria-hidden="true" style={{ background: 'var(--bg-surface)', border: '1px solid var(--border)', borderRadius: 12 }}>
        <defs>
          <marker id="wheel-arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
            <path d="M 0 0 L 10 5 L 0 10 z" fill="context-stroke" />
          </marker>
          <marker id="wheel-arrow-loop" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
            <path d="M 0 0 L 10 5 L 0 10 z" fill="currentColor" />
          </marker>
        </defs>
        <path d={UPPER} fill="none" stroke="var(--color-interest)" strokeWidth={2} markerEnd="url(#wheel-arrow)" />
        <path d={LOWER} fill="none" stroke="var(--color-warning)" strokeWidth={2} markerEnd="url(#wheel-arrow)" />
        <text x={180} y={88} textAnchor="middle" style={{ ...label, fill: 'var(--color-interest)' }}>
          assigned
        </text>
        <text x={180} y={282} textAnchor="middle" style={{ ...label, fill: 'var(--color-warning)' }}>
          called away
        </text>
        <MarchingLoop d={LOOP_CSP} color="var(--color-positive)" first={false} />
        <MarchingLoop d={LOOP_CC} color="var(--accent)" first />
        <text x={CSP.x - 62} y={CSP.y + 68} textAnchor="middle" style={{ ...label, fontSize: 10, fill: 'var(--text-muted)' }}>
          put expires
        </text>
        <text x={CC.x + 62} y={CC.y + 68} textAnchor="middle" style={{ ...label, fontSize: 10, fill: 'var(--text-muted)' }}>
          call expires
        </text>
        <Station x={CSP.x} y={CSP.y} title="Sell CSP" sub="cash-secured put" color="var(--color-positive)" />
        <Station x={CC.x} y={CC.y} title="Sell CC" sub="covered call" color="var(--accent)" />
        <circle r={4.5} fill="#ffffff" stroke="var(--accent)" strokeWidth={1} data-comet>
          <animateMotion dur={`${TURN_S}s`} repeatCount="indefinite" path={`${UPPER} ${LOWER}`} />
        </circle>
      </svg>
    </figure>
  );
}

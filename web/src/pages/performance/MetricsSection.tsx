import type { MetricCardKey } from '../../lib/performanceLayout';
import { DRAG_KEY_ATTR, useDragReorder } from '../../widgets/columns/useDragReorder';
import { metricCardFace, type MetricCardInput } from './metricCards';
import { PerformanceMetricCard } from './PerformanceMetricCard';

export interface MetricsSectionProps {
  /** The shown cards in the stored order. */
  cards: readonly MetricCardKey[];
  input: MetricCardInput;
  /** A new order of the card keys, after a drag. */
  onReorder: (update: (keys: string[]) => string[]) => void;
}

/** The metric cards in a wrapping row, dragged to reorder. */
export function MetricsSection({ cards, input, onReorder }: MetricsSectionProps) {
  const drag = useDragReorder(onReorder);
  return (
    <div role="list" aria-label="Metrics" style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
      {cards.map((key) => {
        const face = metricCardFace(key, input);
        if (!face) return null;
        return (
          <PerformanceMetricCard
            key={key}
            role="listitem"
            {...{ [DRAG_KEY_ATTR]: key }}
            label={face.label}
            value={face.value}
            sub={face.sub}
            color={face.color}
            tooltip={face.tooltip}
            onPointerDown={(e) => drag.onPointerDown(e, key)}
            onPointerMove={drag.onPointerMove}
            onPointerUp={drag.onPointerUp}
            onPointerCancel={drag.onPointerUp}
            style={{
              opacity: drag.dragKey === key ? 0.4 : 1,
              cursor: drag.dragKey ? 'grabbing' : 'grab',
              touchAction: 'none',
              userSelect: 'none',
              outline: drag.overKey === key ? '1px dashed var(--accent)' : undefined,
            }}
          />
        );
      })}
    </div>
  );
}

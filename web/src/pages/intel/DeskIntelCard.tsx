import { useState } from 'react';
import { CoveredCallGroup } from './CoveredCallGroup';
import { IntelCard } from './IntelCard';
import { coveredCallGroups, known } from './intelRules';
import { PutsTable } from './PutsTable';
import { caption } from './styles';
import type { BraskEntry, BraskPut, CoveredCallRow } from './types';

export interface DeskIntelCardProps {
  brask: BraskEntry | null | undefined;
  puts: BraskPut[];
  calls: CoveredCallRow[];
  price: number | null | undefined;
}

/** What the put screen and the covered-call screen found for the symbol. */
export function DeskIntelCard({ brask, puts, calls, price }: DeskIntelCardProps) {
  const [putsOpen, setPutsOpen] = useState(false);
  const groups = coveredCallGroups(calls);
  const toggle = puts.length > 0 ? () => setPutsOpen((o) => !o) : undefined;
  return (
    <IntelCard title="Desk Intelligence">
      {brask && (
        <div data-put-opportunity="">
          <div style={caption}>PUT OPPORTUNITY</div>
          <div
            role={toggle ? 'button' : undefined}
            aria-expanded={toggle ? putsOpen : undefined}
            onClick={toggle}
            style={{ display: 'flex', flexWrap: 'wrap', gap: '4px 16px', fontSize: 12, color: 'var(--text-body)', cursor: toggle ? 'pointer' : 'default' }}
          >
            <span>Score: {known(brask.brask_score) ? brask.brask_score.toFixed(1) : '—'}/10</span>
            {known(brask.iv_rank) && <span>IV Rank: {Math.round(brask.iv_rank)}%</span>}
            <span>Mode: {brask.filter_mode ?? '—'}</span>
            {toggle && (
              <span style={{ marginLeft: 'auto', color: 'var(--text-muted)' }}>
                {putsOpen ? '▼' : '▶'} {puts.length} {puts.length === 1 ? 'put' : 'puts'}
              </span>
            )}
          </div>
          {putsOpen && <PutsTable puts={puts} price={price} />}
        </div>
      )}
      {groups.length > 0 && (
        <div style={{ marginTop: brask ? 14 : 0 }}>
          <div style={caption}>COVERED CALL OPPORTUNITIES</div>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            {groups.map((g) => (
              <CoveredCallGroup key={g.key} group={g} />
            ))}
          </div>
        </div>
      )}
    </IntelCard>
  );
}

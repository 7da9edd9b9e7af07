// The Sync group: where the database lives, this machine only or the cloud drive folder.

import { useState } from 'react';
import { invoke } from '../../../host';
import { Button, Field, OptionRow, Section, hintStyle } from './parts';

const COLOR = '#06b6d4';

export type SyncMode = 'local' | 'icloud';

export interface SyncFolderStatus {
  mode: SyncMode;
  path: string;
  icloud_available: boolean;
  db_exists: boolean;
}

export function asSyncFolderStatus(value: unknown): SyncFolderStatus | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  return {
    mode: v.mode === 'icloud' ? 'icloud' : 'local',
    path: typeof v.path === 'string' ? v.path : '',
    icloud_available: v.icloud_available === true,
    db_exists: v.db_exists === true,
  };
}

const TARGETS: Record<SyncMode, string> = {
  icloud: '~/Library/Mobile Documents/com~apple~CloudDocs/Tamsel',
  local: 'Tamsel Application Support',
};

/** What switching to `mode` will do, as the confirmation says it. */
export function switchExplanation(mode: SyncMode, targetHasDb: boolean): string {
  if (mode === 'local') return 'Tamsel will use a local database going forward. The current sync folder is not modified.';
  if (targetHasDb) return 'An existing Tamsel database was found at this location. That copy will be used — your current database will not be overwritten.';
  return 'Your current database will be copied to this location. If another Mac has newer data here, finish syncing it first before confirming.';
}

type Step = { kind: 'idle' } | { kind: 'confirm'; mode: SyncMode; hasDb: boolean } | { kind: 'applying' } | { kind: 'restart' };

export function SyncGroup({ status, reload }: { status: SyncFolderStatus | null; reload: () => Promise<void> }) {
  const [step, setStep] = useState<Step>({ kind: 'idle' });
  if (!status) return null;
  const busy = step.kind === 'confirm' || step.kind === 'applying';

  const choose = async (mode: SyncMode) => {
    if (busy || mode === status.mode || (mode === 'icloud' && !status.icloud_available)) return;
    let hasDb = false;
    try {
      hasDb = (await invoke<unknown>('sync_target_has_db', { mode })) === true;
    } catch {
      hasDb = false;
    }
    setStep({ kind: 'confirm', mode, hasDb });
  };

  const confirm = async (mode: SyncMode) => {
    setStep({ kind: 'applying' });
    try {
      await invoke('set_sync_folder', { mode });
      await reload();
      setStep({ kind: 'restart' });
    } catch (err) {
      console.error('set_sync_folder failed', err);
      setStep({ kind: 'idle' });
    }
  };

  return (
    <Section title="Database Sync" color={COLOR}>
      <Field label="Sync Folder" hint="Local keeps the database on this Mac only. iCloud syncs it across all your Macs via iCloud Drive.">
        <OptionRow<SyncMode>
          options={[
            { value: 'local', label: 'Local', sub: 'This Mac only' },
            {
              value: 'icloud',
              label: 'iCloud',
              sub: status.icloud_available ? 'iCloud Drive' : 'Not available',
              disabled: !status.icloud_available,
            },
          ]}
          value={status.mode}
          disabled={busy}
          onChange={(m) => void choose(m)}
        />
        {step.kind === 'confirm' && (
          <div role="alertdialog" aria-label="Switch sync folder" style={boxStyle}>
            <div style={{ fontSize: 12, color: 'var(--text-primary)' }}>
              Switch to: <b style={{ wordBreak: 'break-all' }}>{TARGETS[step.mode]}</b>
            </div>
            <div style={{ ...hintStyle, margin: '6px 0 8px' }}>{switchExplanation(step.mode, step.hasDb)}</div>
            <div style={{ display: 'flex', gap: 6 }}>
              <Button tone="primary" onClick={() => void confirm(step.mode)}>
                Confirm
              </Button>
              <Button onClick={() => setStep({ kind: 'idle' })}>Cancel</Button>
            </div>
          </div>
        )}
        {step.kind === 'restart' ? (
          <div role="status" style={boxStyle}>
            <div style={{ fontSize: 12, fontWeight: 700, color: 'var(--color-warning)' }}>Restart Required</div>
            <div style={{ ...hintStyle, margin: '4px 0 8px' }}>
              The new sync folder won't take effect until Tamsel is restarted. Quit now and reopen the app to activate it.
            </div>
            <Button tone="primary" onClick={() => void invoke('quit_app').catch(() => {})}>
              Quit Tamsel
            </Button>
          </div>
        ) : (
          step.kind !== 'confirm' && (
            <div style={{ ...hintStyle, marginTop: 8, wordBreak: 'break-all' }}>
              {/* A caption of its own, apart from the long path after it. */}
              <span>Database is stored at:</span>{' '}
              <span style={{ fontFamily: status.path ? 'monospace' : 'inherit', color: 'var(--text-body)' }}>
                {/* The shell names no path for the local folder: it is the application-support one. */}
                {status.path || (status.mode === 'local' ? TARGETS.local : '')}
              </span>
            </div>
          )
        )}
      </Field>
    </Section>
  );
}

const boxStyle = {
  marginTop: 10,
  padding: 10,
  borderRadius: 7,
  border: '1px solid var(--border-muted)',
  background: 'var(--bg-surface)',
} as const;

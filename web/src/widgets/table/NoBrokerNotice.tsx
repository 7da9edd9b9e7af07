import { useAccounts } from '../../app/selections/AccountContext';
import { useSettingsDrawer } from '../../app/settings/SettingsDrawerContext';

/** Shown where a table would be once the account list has loaded empty; "Settings" opens the Connections section. */
export function NoBrokerNotice({ before, after }: { before: string; after: string }) {
  const drawer = useSettingsDrawer();
  const { loaded, accounts } = useAccounts();
  if (!loaded || accounts.length > 0) return null;
  return (
    <div
      role="note"
      style={{ margin: '24px', padding: '18px 20px', maxWidth: 560, borderRadius: 8, border: '1px solid var(--border-muted)', background: 'var(--bg-surface)' }}
    >
      <div style={{ fontSize: 14, fontWeight: 700, color: 'var(--text-primary)', marginBottom: 6 }}>No broker connected</div>
      <div style={{ fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.5 }}>
        {before}
        <button
          type="button"
          onClick={() => drawer.openToSection('Connections')}
          style={{ padding: 0, border: 'none', background: 'none', color: 'var(--accent-lit)', fontSize: 12, textDecoration: 'underline', cursor: 'pointer' }}
        >
          Settings
        </button>
        {after}
      </div>
    </div>
  );
}

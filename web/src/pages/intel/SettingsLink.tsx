import { useSettingsDrawer } from '../../app/settings/SettingsDrawerContext';

/** A "Settings → …" link: opens the settings drawer at its connections. */
export function SettingsLink({ label }: { label: string }) {
  const { openToSection } = useSettingsDrawer();
  return (
    <button
      type="button"
      onClick={() => openToSection('Connections')}
      style={{ background: 'none', border: 'none', padding: 0, font: 'inherit', color: 'var(--accent-lit)', cursor: 'pointer', textDecoration: 'underline' }}
    >
      {label}
    </button>
  );
}

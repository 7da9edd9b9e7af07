import { lazy, Suspense, useState } from 'react';
import { useSettingsDrawer } from './SettingsDrawerContext';

// The drawer's body is its own chunk: only this opener is part of the first load.
const SettingsDrawer = lazy(() => import('./drawer/SettingsDrawer'));

/** Mounts the settings drawer the first time it is opened, and keeps it for its slide-out. */
export function SettingsDrawerHost() {
  const { open } = useSettingsDrawer();
  const [wanted, setWanted] = useState(open);
  if (open && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <SettingsDrawer />
    </Suspense>
  );
}

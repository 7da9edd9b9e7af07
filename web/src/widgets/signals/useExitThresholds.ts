import { useMemo } from 'react';
import { useSettings } from '../../app/settings/SettingsContext';
import type { ExitThresholds } from '../../lib/exitSignal';

/** The exit rule's thresholds from the settings, one object rebuilt only when one of them changes. */
export function useExitThresholds(): ExitThresholds {
  const { settings: s } = useSettings();
  const { rollDte, rollCapturedCeiling, putCloseTarget, floorBreachThreshold, ccAboveCbCloseTarget, ccBelowCbCloseTarget } = s;
  return useMemo(
    () => ({ rollDte, rollCapturedCeiling, putCloseTarget, floorBreachThreshold, ccAboveCbCloseTarget, ccBelowCbCloseTarget }),
    [rollDte, rollCapturedCeiling, putCloseTarget, floorBreachThreshold, ccAboveCbCloseTarget, ccBelowCbCloseTarget],
  );
}

import { isPopoutWindow } from '../../host';
import { emitIntelAnalyze } from '../../app/shell/intelAnalyze';

export const INTEL_PREFILL_KEY = 'tamsel-intel-prefill';

/**
 * Hands a question about `symbol` to the Intel page: kept where Intel picks it up, then Intel is
 * shown: by the router here in the main window; from a popout, by the window that shows Intel.
 */
export function handOffToIntel(symbol: string, question: string, navigate: (to: string) => void): void {
  try {
    localStorage.setItem(INTEL_PREFILL_KEY, question);
  } catch {
    // Intel opens without the question.
  }
  if (isPopoutWindow()) emitIntelAnalyze(symbol);
  else navigate(`/intel/${encodeURIComponent(symbol)}`);
}

import { useNavigate } from 'react-router';
import { showsAnalyzedSymbol, useIntelAnalyzeListener } from './intelAnalyze';
import { useOpenPopouts } from './popouts';
import { ownPopoutRoute } from './windowKind';

/** Sends this window to Intel for a symbol analysed in another window, when it is the one to show it. */
export function IntelAnalyzeRouter() {
  const navigate = useNavigate();
  const openPopouts = useOpenPopouts();
  useIntelAnalyzeListener((symbol) => {
    if (showsAnalyzedSymbol(ownPopoutRoute(), openPopouts)) navigate(`/intel/${encodeURIComponent(symbol)}`);
  });
  return null;
}

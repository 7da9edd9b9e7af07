import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { api } from '../api/api';
import { useAssistantStatus } from '../app/assistant/AssistantStatusContext';
import { useFundamentals } from '../app/selections/FundamentalsContext';
import { PageHeader } from '../widgets/PageHeader';
import { INTEL_PREFILL_KEY } from '../widgets/popovers/handOffToIntel';
import { useChartData } from './intel/chartCache';
import { FinnhubNotice } from './intel/FinnhubNotice';
import { IntelAnalysis } from './intel/IntelAnalysis';
import { IntelChat } from './intel/IntelChat';
import { IntelTitle } from './intel/IntelTitle';
import { LAST_RESULT_KEY, readLastResult, writeLastResult } from './intel/intelRules';
import { button } from './intel/styles';
import type { IntelResult } from './intel/types';
import { useChartPrefs } from './intel/useChartPrefs';
import { useIntelChat } from './intel/useIntelChat';

const SAVED_FOR_MS = 3000;

interface CredentialFlags {
  finnhub: boolean;
  anthropic: boolean;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function restore() {
  try {
    return readLastResult(storage()?.getItem(LAST_RESULT_KEY) ?? null);
  } catch {
    return null;
  }
}

/** The question another page left for the chat; taken out of storage. */
function takePrefill(): string | null {
  const s = storage();
  try {
    const text = s?.getItem(INTEL_PREFILL_KEY) ?? null;
    s?.removeItem(INTEL_PREFILL_KEY);
    return text;
  } catch {
    return null;
  }
}

function EmptyState() {
  return (
    <div style={{ textAlign: 'center', padding: '72px 20px', color: 'var(--text-muted)' }}>
      <div style={{ fontSize: 36, color: 'var(--text-dim)' }}>◎</div>
      <div style={{ marginTop: 8, fontSize: 15, fontWeight: 600, color: 'var(--text-primary)' }}>Enter a symbol to begin</div>
      <div style={{ marginTop: 6, fontSize: 12, maxWidth: 460, marginInline: 'auto', lineHeight: 1.6 }}>
        Get technicals, open positions, cost basis, earnings, Radar scores, and covered call data — all in one view.
      </div>
    </div>
  );
}

export default function Intel() {
  const { symbol: routeSymbol } = useParams();
  const navigate = useNavigate();
  const [initial] = useState(restore);
  const [query, setQuery] = useState(initial?.query ?? '');
  const [symbol, setSymbol] = useState<string | null>(initial?.symbol || null);
  const [result, setResult] = useState<IntelResult | null>(initial?.data ?? null);
  const [loading, setLoading] = useState(false);
  const loadingRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [creds, setCreds] = useState<CredentialFlags | null>(null);

  const prefs = useChartPrefs();
  const charts = useChartData(symbol, prefs.range, result);
  const fundamentals = useFundamentals();
  const { hasTamsel } = useAssistantStatus();
  const chat = useIntelChat(symbol);
  const { reset: resetCharts } = charts;
  const { clear: clearBrief } = fundamentals;
  const { setInput: setChatInput } = chat;

  useEffect(() => {
    api.credentialsStatus<Record<string, unknown>>().then(
      (flags) => setCreds({ finnhub: Boolean(flags?.FINNHUB_API_KEY), anthropic: Boolean(flags?.ANTHROPIC_API_KEY) }),
      () => {},
    );
  }, []);

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const analyze = useCallback(
    (text: string) => {
      const sym = text.trim().toUpperCase();
      if (loadingRef.current || sym === '') return;
      resetCharts();
      setSymbol(sym);
      loadingRef.current = true;
      setLoading(true);
      setResult(null);
      setError(null);
      setSaved(false);
      clearBrief();
      api
        .intel<IntelResult>(sym)
        .then(
          (data) => {
            setResult(data);
            const s = storage();
            if (s) writeLastResult(s, { data, symbol: sym, query: sym });
          },
          (err: unknown) => setError(err instanceof Error && err.message ? err.message : 'Failed to load Intel data'),
        )
        .finally(() => {
          loadingRef.current = false;
          setLoading(false);
        });
    },
    [resetCharts, clearBrief],
  );

  useEffect(() => {
    if (!routeSymbol) return;
    const sym = routeSymbol.trim().toUpperCase();
    setQuery(sym);
    analyze(sym);
    const question = takePrefill();
    if (question) setChatInput(question);
  }, [routeSymbol, analyze, setChatInput]);

  const clear = () => {
    try {
      storage()?.removeItem(LAST_RESULT_KEY);
    } catch {
      // Nothing stored to remove.
    }
    setResult(null);
    setSymbol(null);
    setQuery('');
    setError(null);
    setSaved(false);
    clearBrief();
    // The route would analyse its symbol again on the next start.
    if (routeSymbol) navigate('/intel', { replace: true });
  };

  const save = () => {
    if (!result || !symbol || saving || saved) return;
    const brief = fundamentals.symbol === symbol && fundamentals.text.trim() !== '' ? fundamentals.text : null;
    setSaving(true);
    api
      .saveIntelReport(symbol, result, brief)
      .then(
        () => {
          setSaved(true);
          clearTimeout(savedTimer.current);
          savedTimer.current = setTimeout(() => setSaved(false), SAVED_FOR_MS);
        },
        () => {},
      )
      .finally(() => setSaving(false));
  };

  const finnhubMissing = creds !== null && !creds.finnhub;
  const canAnalyze = query.trim() !== '' && !loading;

  return (
    <div>
      <PageHeader title="Intel" sub="On-demand symbol analysis" />
      <div style={{ padding: '18px 24px 32px', display: 'flex', flexDirection: 'column', gap: 14 }}>
        <form
          role="search"
          style={{ display: 'flex', gap: 8, maxWidth: 480 }}
          onSubmit={(e) => {
            e.preventDefault();
            analyze(query);
          }}
        >
          <input
            aria-label="Symbol"
            value={query}
            placeholder="Enter symbol (e.g. SOFI)"
            onChange={(e) => setQuery(e.target.value.toUpperCase())}
            style={{
              flex: 1,
              minWidth: 0,
              padding: '7px 10px',
              fontSize: 13,
              fontFamily: 'inherit',
              background: 'var(--bg-surface)',
              border: '1px solid var(--border-muted)',
              borderRadius: 7,
              color: 'var(--text-primary)',
              outline: 'none',
            }}
          />
          <button
            type="submit"
            disabled={!canAnalyze}
            style={{ ...button, background: canAnalyze ? 'var(--accent)' : 'var(--bg-elevated)', color: canAnalyze ? '#fff' : 'var(--text-faint)', border: 'none', padding: '7px 16px' }}
          >
            {loading ? 'Analyzing…' : 'Analyze'}
          </button>
        </form>
        {error && <div style={{ fontSize: 12, color: 'var(--color-negative-soft)' }}>{error}</div>}
        {loading && <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>Pulling positions, technicals, and market data…</div>}
        {!result && !loading && finnhubMissing && <FinnhubNotice withResult={false} />}
        {!result && !loading && !error && <EmptyState />}
        {result && symbol && (
          <>
            <IntelTitle symbol={symbol} result={result} saving={saving} saved={saved} onSave={save} onClear={clear} />
            {finnhubMissing && <FinnhubNotice withResult />}
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16, alignItems: 'flex-start' }}>
              <div style={{ flex: '1 1 520px', minWidth: 0 }}>
                <IntelAnalysis
                  symbol={symbol}
                  result={result}
                  hasAnthropic={creds?.anthropic ?? false}
                  chartData={charts.data}
                  chartLoading={charts.loading}
                  prefs={prefs}
                />
              </div>
              {hasTamsel && (
                <div style={{ flex: '0 1 360px', minWidth: 300, position: 'sticky', top: 72 }}>
                  <IntelChat symbol={symbol} chat={chat} />
                </div>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

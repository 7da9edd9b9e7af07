// The Radar: the three option screens, the roll and close candidates and the user's watch lists.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { useAccounts } from '../app/selections/AccountContext';
import { PageHeader } from '../widgets/PageHeader';
import { CandidatesView, type SuggestionCache } from './radar/CandidatesView';
import { ListPanel } from './radar/ListPanel';
import type { PutRec, WatchlistItem } from './radar/putScreen';
import { PutScreenTable } from './radar/PutScreenTable';
import { WatchlistView } from './radar/WatchlistView';
import { useStoredParams } from './radar/ParamSection';
import { CoveredCallView, LongCallView, PutScreenView } from './radar/ScreenViews';
import { CoveredCallTable, LongCallTable } from './radar/ZiloTables';
import { LONG_CALL_DEFAULTS, PARAM_KEYS, PUT_CORE_DEFAULTS, PUT_EDGE_DEFAULTS, loadStoredParams } from './radar/runParams';
import { useRunSlot, type RunLog } from './radar/useRunSlot';
import {
  mainViewFor,
  readCcMode,
  readSelection,
  storeCcMode,
  storeSelection,
  type CcMode,
  type Watchlist,
} from './radar/watchlists';

const ITEMS_POLL_MS = 30000;
const REDRAW_MS = 60000;

type Row = Record<string, unknown>;

function asArray<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export default function Radar() {
  const { accounts, loaded: accountsLoaded } = useAccounts();
  const [lists, setLists] = useState<Watchlist[]>([]);
  const [selection, setSelection] = useState<number | null>(() => readSelection());
  const [items, setItems] = useState<{ list: number | null; rows: WatchlistItem[] }>({ list: null, rows: [] });
  const [itemsLoading, setItemsLoading] = useState(false);
  const [recs, setRecs] = useState<PutRec[]>([]);
  const [ccMode, setCcModeState] = useState<CcMode>(() => readCcMode());
  const [ccResults, setCcResults] = useState<Row[]>([]);
  const [lcResults, setLcResults] = useState<Row[]>([]);
  const [creds, setCreds] = useState({ tradier: false, ai: false });
  const [putCore, setPutCore] = useState(() => loadStoredParams(PARAM_KEYS.putCore, PUT_CORE_DEFAULTS));
  const [putEdge, setPutEdge] = useState(() => loadStoredParams(PARAM_KEYS.putEdge, PUT_EDGE_DEFAULTS));
  const lcParams = useStoredParams(PARAM_KEYS.longCall, LONG_CALL_DEFAULTS);
  const [, setRedraw] = useState(0);
  const [counts, setCounts] = useState({ roll: 0, close: 0 });
  const setRollCount = useCallback((roll: number) => setCounts((c) => ({ ...c, roll })), []);
  const setCloseCount = useCallback((close: number) => setCounts((c) => ({ ...c, close })), []);
  // Suggestion answers are kept while the page is shown; a refresh of the rows keeps them.
  const [rollCache] = useState<SuggestionCache>(() => new Map());
  const [closeCache] = useState<SuggestionCache>(() => new Map());

  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const ccModeRef = useRef(ccMode);
  ccModeRef.current = ccMode;

  const reloadLists = useCallback(async () => {
    try {
      setLists(asArray<Watchlist>(await api.watchlists()));
    } catch {
      // The panel keeps what it shows.
    }
  }, []);

  const loadRecs = useCallback(() => {
    api.braskRecommendations().then((r) => setRecs(asArray<PutRec>(r)), () => {});
  }, []);
  const loadCc = useCallback((mode: CcMode) => {
    api.ccRadar(mode).then(
      (r) => {
        // An answer for a mode no longer shown is dropped.
        if (ccModeRef.current === mode) setCcResults(asArray<Row>(r));
      },
      () => {},
    );
  }, []);
  const loadLc = useCallback(() => {
    api.lcRadar().then((r) => setLcResults(asArray<Row>(r)), () => {});
  }, []);

  // Answers for a list that is no longer selected are dropped, so a list never shows another's symbols.
  const loadItems = useCallback(async (listId: number, withFlag: boolean) => {
    if (withFlag) setItemsLoading(true);
    try {
      const rows = asArray<WatchlistItem>(await api.watchlistItems(listId));
      if (selectionRef.current === listId) setItems({ list: listId, rows });
    } catch {
      // Keeps what it held.
    } finally {
      if (withFlag && selectionRef.current === listId) setItemsLoading(false);
    }
  }, []);

  const putSlot = useRunSlot({ log: () => api.braskRunLog<RunLog>(), stop: () => api.braskRunStop(), onEnded: loadRecs });
  const ccSlot = useRunSlot({ log: () => api.ccRadarRunLog<RunLog>(), onEnded: () => loadCc(ccModeRef.current) });
  const lcSlot = useRunSlot({ log: () => api.lcRadarRunLog<RunLog>(), stop: () => api.lcRadarRunStop(), onEnded: loadLc });

  useEffect(() => {
    api
      .watchlists()
      .then((r) => {
        const all = asArray<Watchlist>(r);
        setLists(all);
        // The first list is shown, but not remembered until the user picks one.
        if (selectionRef.current === null && all.length > 0) setSelection(all[0]!.id);
      })
      .catch(() => {});
    api
      .credentialsStatus<Record<string, unknown> | null>()
      .then((s) => setCreds({ tradier: Boolean(s?.TRADIER_TOKEN), ai: Boolean(s?.ANTHROPIC_API_KEY) }))
      .catch(() => {});
    loadRecs();
    loadCc(ccModeRef.current);
    loadLc();
    const redraw = setInterval(() => setRedraw((n) => n + 1), REDRAW_MS);
    return () => clearInterval(redraw);
  }, [loadRecs, loadCc, loadLc]);

  useEffect(() => {
    setItems({ list: null, rows: [] });
    setItemsLoading(false);
    if (selection === null || selection < 0) return;
    void loadItems(selection, true);
    const timer = setInterval(() => void loadItems(selection, false), ITEMS_POLL_MS);
    return () => clearInterval(timer);
  }, [selection, loadItems]);

  // What the result tables hand back: reload the selected list and the panel, copy, remove.
  const refresh = useCallback(async () => {
    const id = selectionRef.current;
    await Promise.all([id !== null && id > 0 ? loadItems(id, false) : Promise.resolve(), reloadLists()]);
  }, [loadItems, reloadLists]);
  const copyToList = useCallback(
    async (listId: number, symbol: string) => {
      await api.addWatchlistItem(listId, { symbol });
      if (listId === selectionRef.current) await refresh();
      else await reloadLists();
    },
    [refresh, reloadLists],
  );
  const removeFromList = useCallback(
    (symbol: string) => {
      const id = selectionRef.current;
      if (id === null || id < 0) return;
      api.removeWatchlistItem(id, symbol).then(refresh, () => {});
    },
    [refresh],
  );

  const select = (id: number | null) => {
    setSelection(id);
    storeSelection(id);
  };

  const setCcMode = (mode: CcMode) => {
    setCcModeState(mode);
    ccModeRef.current = mode;
    storeCcMode(mode);
    loadCc(mode);
  };

  const heldItems = items.list === selection ? items.rows : [];
  const view = mainViewFor(selection, lists, itemsLoading, heldItems.length);
  const noBroker = accountsLoaded && accounts.length === 0;

  let main;
  switch (view.kind) {
    case 'roll':
      main = <CandidatesView kind="roll" tradierConnected={creds.tradier} aiConnected={creds.ai} cache={rollCache} onCount={setRollCount} />;
      break;
    case 'close':
      main = <CandidatesView kind="close" tradierConnected={creds.tradier} aiConnected={creds.ai} cache={closeCache} onCount={setCloseCount} />;
      break;
    case 'loading':
      main = <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>Loading…</div>;
      break;
    case 'put':
      main = (
        <PutScreenView
          slot={putSlot}
          noBroker={noBroker}
          tradierConnected={creds.tradier}
          lastRun={recs[0]?.last_evaluated_at ?? null}
          core={putCore}
          edge={putEdge}
          setCore={setPutCore}
          setEdge={setPutEdge}
          table={<PutScreenTable items={heldItems} recs={recs} lists={lists} onCopy={copyToList} filterValues={putSlot.params} />}
        />
      );
      break;
    case 'cc':
      main = (
        <CoveredCallView
          slot={ccSlot}
          noBroker={noBroker}
          mode={ccMode}
          setMode={setCcMode}
          table={<CoveredCallTable rows={ccResults} />}
        />
      );
      break;
    case 'lc':
      main = (
        <LongCallView
          slot={lcSlot}
          noBroker={noBroker}
          tradierConnected={creds.tradier}
          params={lcParams.params}
          change={lcParams.change}
          reset={lcParams.reset}
          table={<LongCallTable rows={lcResults} lists={lists} onCopy={copyToList} params={lcParams.params} />}
        />
      );
      break;
    case 'user':
      main = <WatchlistView key={view.list.id} list={view.list} items={heldItems} recs={recs} onRemove={removeFromList} onRefresh={refresh} />;
      break;
    default:
      main = <div style={{ fontSize: 12, color: 'var(--text-muted)', padding: '40px 0', textAlign: 'center' }}>Select a list or create one</div>;
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <PageHeader title="Radar" sub="Screeners & Watchlists" />
      <div style={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <ListPanel
          lists={lists}
          selection={selection}
          onSelect={select}
          showLists={setLists}
          reloadLists={reloadLists}
          rollCount={counts.roll}
          closeCount={counts.close}
        />
        <main style={{ flex: 1, minWidth: 0, overflow: 'auto', padding: '16px 20px' }} data-testid="radar-main">
          {main}
        </main>
      </div>
    </div>
  );
}

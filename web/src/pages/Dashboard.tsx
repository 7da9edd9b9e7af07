// The account at a glance: stat cards, the portfolio Greeks, the realized P&L curve, earnings
// alerts, concentration and sectors, options about to expire, cost basis and the open
// positions. It follows the sidebar's account, book, symbol and date range; most panels set
// the symbol when clicked.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { useAccounts } from '../app/selections/AccountContext';
import { useBook } from '../app/selections/BookContext';
import { useDateRange } from '../app/selections/DateRangeContext';
import { useUnderlying } from '../app/selections/UnderlyingContext';
import { useSettings } from '../app/settings/SettingsContext';
import { PageHeader } from '../widgets/PageHeader';
import { FirstLoad } from '../widgets/table/FirstLoad';
import { DASHBOARD_CARDS, DASHBOARD_CARDS_KEY, DASHBOARD_CHARTS, DASHBOARD_CHARTS_KEY, DASHBOARD_GREEKS_KEY, GREEK_CARDS, loadHealthSlide, nextHealthSlide, storeHealthSlide } from './dashboard/cardLayout';
import { pointsInRange } from './dashboard/chartRules';
import { ConcentrationPanel } from './dashboard/ConcentrationPanel';
import { CostBasisPanel } from './dashboard/CostBasisPanel';
import { CustomizeMenu } from '../widgets/table/CustomizeMenu';
import { DragItem } from './dashboard/DragItem';
import { EarningsAlerts } from './dashboard/EarningsAlerts';
import { ExpiringSoon } from './dashboard/ExpiringSoon';
import {
  bookSymbols,
  concentration,
  costBasisCards,
  costsOf,
  dashboardGreeks,
  earningsAlerts,
  expiringSoon,
  highlightedSector,
  isWindowed,
  pnlFigures,
  shownSet,
  toggledSymbol,
  underlyingSet,
} from './dashboard/figures';
import { GreeksStrip } from './dashboard/GreeksStrip';
import { OpenPositionsTable } from './dashboard/OpenPositionsTable';
import { Chip, EmptyText, PanelCaption, panelStyle } from './dashboard/panelStyles';
import { QuoteOfTheDay } from './dashboard/QuoteOfTheDay';
import { RealizedChart } from './dashboard/RealizedChart';
import { SectorsPanel } from './dashboard/SectorsPanel';
import { StatCardsRow } from './dashboard/StatCardsRow';
import { customizeGroup, useCardLayout } from './dashboard/useCardLayout';
import { useDashboardData } from './dashboard/useDashboardData';

const MINUTE_MS = 60000;

/** Re-renders every minute, so that day counts stay current; gives the time of the render. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export default function Dashboard() {
  const { current: account, currentLabel, accounts, loaded: accountsLoaded } = useAccounts();
  const { bookId } = useBook();
  const { underlying, setUnderlying } = useUnderlying();
  const { range } = useDateRange();
  const { settings } = useSettings();
  const now = useMinuteClock();

  const data = useDashboardData({ account, bookId, underlying, range, earningsAlertDays: settings.earningsAlertDays });
  const cards = useCardLayout(DASHBOARD_CARDS_KEY, DASHBOARD_CARDS);
  const greekCards = useCardLayout(DASHBOARD_GREEKS_KEY, GREEK_CARDS);
  const charts = useCardLayout(DASHBOARD_CHARTS_KEY, DASHBOARD_CHARTS);
  const [healthSlide, setHealthSlide] = useState(() => loadHealthSlide());
  const nextSlide = useCallback(() => {
    setHealthSlide((s) => {
      const next = nextHealthSlide(s);
      storeHealthSlide(next);
      return next;
    });
  }, []);

  // The chosen sector belongs to the account it was chosen under: another account clears it.
  const [sectorChoice, setSectorChoice] = useState<{ account: string | null; sector: string } | null>(null);
  const chosenSectorKey = sectorChoice && sectorChoice.account === account ? sectorChoice.sector : null;
  const sectors = data.sectors.data ?? [];
  const sector = chosenSectorKey ? (sectors.find((s) => s.sector === chosenSectorKey) ?? null) : null;
  const toggleSector = (key: string) => setSectorChoice(chosenSectorKey === key ? null : { account, sector: key });
  const toggleSymbol = useCallback((symbol: string) => setUnderlying((u) => toggledSymbol(u, symbol)), [setUnderlying]);

  const positions = data.positions.data;
  const summary = data.summary.data;
  const pnl = data.pnl.data;
  const history = data.history.data;
  const underlyingRows = useMemo(() => underlyingSet(positions ?? [], underlying), [positions, underlying]);
  const shown = useMemo(() => shownSet(positions ?? [], underlying, sector), [positions, underlying, sector]);

  const renderPage = () => {
    if (!summary) return null;
    const figures = pnlFigures({ summary, pnl, history, netProceeds: data.netProceeds.data, range, underlying, bookId });
    const greeks = dashboardGreeks(underlyingRows, summary.greeks, underlying !== null || bookId !== null);
    const costsShown = !cards.layout.hidden.includes('costs');
    const inBook = bookSymbols(pnl, bookId);
    const alerts = earningsAlerts(summary.earnings_alerts, inBook, now, settings.earningsAlertDays);
    const slices = concentration(positions ?? [], sector);
    const expiring = expiringSoon(shown, settings.expiringDte);
    const basis = costBasisCards(data.costBasis.data, inBook, settings.costBasisMethod);
    const chartPoints = pointsInRange(history, range);
    const noAccounts = accountsLoaded && accounts.length === 0;
    const showConcentration = underlyingRows.length > 0;
    const panelRow = slices.length > 0 || sectors.length > 0 || expiring.length > 0;

    const chart = (key: string) =>
      key === 'realized_chart' ? (
        <DragItem key={key} itemKey={key} drag={charts.drag} style={{ ...panelStyle, flex: '4 1 0', flexDirection: 'column', minWidth: 320 }}>
          <PanelCaption text="REALIZED P&L · AFTER FEES">{isWindowed(range) && <Chip>{range.label}</Chip>}</PanelCaption>
          {noAccounts ? <QuoteOfTheDay now={new Date(now)} /> : chartPoints.length > 1 ? <RealizedChart points={chartPoints} /> : <EmptyText>No trade history</EmptyText>}
        </DragItem>
      ) : key === 'earnings' ? (
        <DragItem key={key} itemKey={key} drag={charts.drag} style={{ ...panelStyle, flex: '1 1 0', flexDirection: 'column', minWidth: 170 }}>
          <EarningsAlerts alerts={alerts} maxDays={settings.earningsAlertDays} underlying={underlying} onSymbol={toggleSymbol} />
        </DragItem>
      ) : null;

    return (
      <div style={{ display: 'flex', flexDirection: 'column', gap: 14, padding: '16px 24px 24px' }}>
        <StatCardsRow
          cards={cards}
          summary={summary}
          figures={figures}
          netProceeds={data.netProceeds.data}
          underlying={underlying}
          bookId={bookId}
          healthSlide={healthSlide}
          onNextHealthSlide={nextSlide}
        />
        <GreeksStrip cards={greekCards} greeks={greeks} costs={costsShown ? costsOf(pnl, underlying, sector) : null} />
        {charts.visible.length > 0 && (
          <div data-testid="charts-row" style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
            {charts.visible.map(chart)}
          </div>
        )}
        {panelRow && (
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, alignItems: 'stretch' }}>
            {showConcentration && <ConcentrationPanel slices={slices} underlying={underlying} onSymbol={toggleSymbol} />}
            {sectors.length > 0 && (
              <SectorsPanel sectors={sectors} chosen={sector} highlighted={highlightedSector(sectors, chosenSectorKey, underlying)} onToggle={toggleSector} />
            )}
            {expiring.length > 0 && <ExpiringSoon rows={expiring} underlying={underlying} onSymbol={toggleSymbol} />}
          </div>
        )}
        {basis.length > 0 && <CostBasisPanel cards={basis} underlying={underlying} onSymbol={toggleSymbol} />}
        <OpenPositionsTable rows={shown} filtered={underlying !== null || sector !== null} now={now} />
      </div>
    );
  };

  return (
    <div data-testid="dashboard">
      <PageHeader
        title="Dashboard"
        sub={currentLabel || undefined}
        right={
          <CustomizeMenu
            groups={[
              customizeGroup('STAT CARDS', DASHBOARD_CARDS, cards),
              customizeGroup('GREEKS', GREEK_CARDS, greekCards),
              customizeGroup('CHARTS', DASHBOARD_CHARTS, charts),
            ]}
          />
        }
      />
      <FirstLoad loaded={summary !== null} error={data.summary.error} onRetry={() => void data.summary.refresh()}>
        {renderPage}
      </FirstLoad>
    </div>
  );
}

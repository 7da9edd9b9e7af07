import { Suspense, useContext, useState, type ComponentType } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { EXTRA_ROUTES } from './extraRoutes';
import { lazyPage } from './lazyPage';
import { PageErrorBoundary } from './PageErrorBoundary';
import { PageLoading } from './PageLoading';
import { SettingsContext } from '../settings/SettingsContext';
import { ownPopoutRoute } from './windowKind';

const Dashboard = lazyPage(() => import('../../pages/Dashboard'));
const Positions = lazyPage(() => import('../../pages/Positions'));
const Trades = lazyPage(() => import('../../pages/Trades'));
const Performance = lazyPage(() => import('../../pages/Performance'));
const Calendar = lazyPage(() => import('../../pages/Calendar'));
const Radar = lazyPage(() => import('../../pages/Radar'));
const Reports = lazyPage(() => import('../../pages/Reports'));
const Intel = lazyPage(() => import('../../pages/Intel'));
const Help = lazyPage(() => import('../../pages/Help'));

export function Framed({ name, page: Page }: { name: string; page: ComponentType }) {
  // The formatters read the date format and the decimals outside React: reading the settings
  // here draws the page again when they change, not only at its next answer.
  useContext(SettingsContext);
  // Keyed by the page: going to another page starts a new boundary, not the failed one of the last page.
  return (
    <PageErrorBoundary key={name} name={name}>
      <Suspense fallback={<PageLoading />}>
        <Page />
      </Suspense>
    </PageErrorBoundary>
  );
}

/** The pages by path, each inside its own error boundary. Other paths show no page. */
export function AppRoutes() {
  const [popoutRoute] = useState(ownPopoutRoute);
  return (
    <Routes>
      <Route path="/" element={<Navigate to={popoutRoute ?? '/dashboard'} replace />} />
      <Route path="/dashboard" element={<Framed name="Dashboard" page={Dashboard} />} />
      <Route path="/positions" element={<Framed name="Positions" page={Positions} />} />
      <Route path="/trades" element={<Framed name="Trades" page={Trades} />} />
      <Route path="/performance" element={<Framed name="Performance" page={Performance} />} />
      <Route path="/calendar" element={<Framed name="Calendar" page={Calendar} />} />
      <Route path="/radar" element={<Framed name="Radar" page={Radar} />} />
      <Route path="/reports" element={<Framed name="Reports" page={Reports} />} />
      <Route path="/intel" element={<Framed name="Intel" page={Intel} />} />
      <Route path="/intel/:symbol" element={<Framed name="Intel" page={Intel} />} />
      <Route path="/help" element={<Framed name="Help" page={Help} />} />
      {EXTRA_ROUTES.map((r) => (
        <Route key={r.path} path={r.path} element={<Framed name={r.name} page={r.page} />} />
      ))}
    </Routes>
  );
}

import type { ReactNode } from 'react';
import { TooltipProvider } from '../widgets/Tooltip';
import { AccountProvider } from './selections/AccountContext';
import { BookProvider } from './selections/BookContext';
import { DateRangeProvider } from './selections/DateRangeContext';
import { FundamentalsProvider } from './selections/FundamentalsContext';
import { UnderlyingProvider } from './selections/UnderlyingContext';
import { SettingsProvider } from './settings/SettingsContext';
import { SettingsDrawerProvider } from './settings/SettingsDrawerContext';
import { SyncProvider } from './sync/SyncContext';

/**
 * The shared state of every page, outermost first. The app shell puts the router outside and
 * the assistant provider at its place in this stack.
 */
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <TooltipProvider>
      <SettingsProvider>
        <DateRangeProvider>
          <AccountProvider>
            <UnderlyingProvider>
              <BookProvider>
                <FundamentalsProvider>
                  <SyncProvider>
                    <SettingsDrawerProvider>{children}</SettingsDrawerProvider>
                  </SyncProvider>
                </FundamentalsProvider>
              </BookProvider>
            </UnderlyingProvider>
          </AccountProvider>
        </DateRangeProvider>
      </SettingsProvider>
    </TooltipProvider>
  );
}

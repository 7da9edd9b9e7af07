import type { ReactNode } from 'react';
import { TooltipProvider } from '../widgets/Tooltip';
import { AssistantStatusProvider } from './assistant/AssistantStatusContext';
import { AccountProvider } from './selections/AccountContext';
import { BookProvider } from './selections/BookContext';
import { DateRangeProvider } from './selections/DateRangeContext';
import { FundamentalsProvider } from './selections/FundamentalsContext';
import { UnderlyingProvider } from './selections/UnderlyingContext';
import { SettingsProvider } from './settings/SettingsContext';
import { SettingsDrawerProvider } from './settings/SettingsDrawerContext';
import { SyncProvider } from './sync/SyncContext';

/** The shared state of every page, outermost first. The app shell puts the router outside. */
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <TooltipProvider>
      <AssistantStatusProvider>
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
      </AssistantStatusProvider>
    </TooltipProvider>
  );
}

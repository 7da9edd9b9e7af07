import { act, render, screen } from '@testing-library/react';
import { useContext } from 'react';
import { describe, expect, it } from 'vitest';
import { formatDate } from '../../lib/format';
import { SettingsContext, SettingsProvider, type SettingsContextValue } from '../settings/SettingsContext';
import { Framed } from './AppRoutes';

describe('Framed', () => {
  it('draws its page again with a new date format, though the page reads no settings', () => {
    let ctx: SettingsContextValue | null = null;
    function Grab() {
      ctx = useContext(SettingsContext);
      return null;
    }
    function Page() {
      return <p>{formatDate('2025-03-04')}</p>;
    }
    localStorage.clear();
    render(
      <SettingsProvider>
        <Grab />
        <Framed name="Trades" page={Page} />
      </SettingsProvider>,
    );
    expect(screen.getByText('03/04/2025')).toBeTruthy();
    act(() => ctx!.set('dateFormat', 'DD/MM/YYYY'));
    expect(screen.getByText('04/03/2025')).toBeTruthy();
    act(() => ctx!.set('dateFormat', 'YYYY-MM-DD'));
    expect(screen.getByText('2025-03-04')).toBeTruthy();
  });
});

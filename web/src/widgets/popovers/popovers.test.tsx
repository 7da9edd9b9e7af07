import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { AssignmentPopover } from './AssignmentPopover';
import { CloseSuggestionPopover } from './CloseSuggestionPopover';
import { handOffToIntel, INTEL_PREFILL_KEY } from './handOffToIntel';
import { RollCandidatesPopover } from './RollCandidatesPopover';

const anchor = { x: 700, y: 400, yBottom: 420 };

/** The sidecar: the credential status with or without Anthropic, and one answer for the advice. */
function sidecar(advice: () => Response, anthropic = false) {
  return installFakeFetch((req) => {
    if (req.url.endsWith('/credentials/status')) return jsonResponse({ ANTHROPIC_API_KEY: anthropic, TRADIER_TOKEN: false });
    return advice();
  });
}

function roll(onAsk = vi.fn()) {
  render(<RollCandidatesPopover positionId={5} underlying="PLTR" anchor={anchor} minTop={100} onClose={() => {}} onAskIntelligence={onAsk} />);
  return onAsk;
}

const isDisabled = (el: HTMLElement | undefined | null) => (el as HTMLButtonElement | null)?.disabled;
const dialogText = () => screen.getByRole('dialog').textContent ?? '';

describe('RollCandidatesPopover', () => {
  it('asks for the position and shows the window it looks in', async () => {
    const { requests } = sidecar(() => jsonResponse({ candidates: [] }));
    roll();
    expect(dialogText()).toContain('Roll Candidates');
    expect(dialogText()).toContain('PLTR · 21–45 DTE');
    expect(dialogText()).toContain('Loading…');
    await waitFor(() => expect(dialogText()).toContain('No qualifying candidates found in the 21–45 DTE range.'));
    expect(requests.map((r) => new URL(r.url, 'http://x').pathname).sort()).toEqual(['/api/credentials/status', '/api/positions/5/roll-suggestions']);
  });

  it.each([
    { name: 'no Tradier', answer: () => jsonResponse({ error: 'option chain data requires Tradier credentials' }), text: 'Tradier API requiredConnect your Tradier account in Settings → Tradier Token to see roll candidates.' },
    { name: 'another error', answer: () => jsonResponse({ error: 'could not fetch expirations for PLTR: timeout' }), text: 'could not fetch expirations for PLTR: timeout' },
    { name: 'a failed request', answer: () => jsonResponse({ detail: 'boom' }, 500), text: 'Failed to load roll suggestions' },
    { name: 'no candidates, with a message', answer: () => jsonResponse({ candidates: [], message: 'No expirations found in 21–45 DTE range for PLTR' }), text: 'No expirations found in 21–45 DTE range for PLTR' },
  ])('$name', async ({ answer, text }) => {
    sidecar(answer);
    roll();
    await waitFor(() => expect(dialogText()).toContain(text));
  });

  const candidates = {
    option_type: 'P',
    candidates: [
      { strike: 24, expiration: '2027-01-15', dte: 30, delta: -0.3012, net_credit_total: 41.5, label: '$24.0 exp 2027-01-15 (30 DTE)' },
      { strike: 25, expiration: '2027-01-22', dte: 37, delta: null, net_credit_total: -3.25, label: '$25.0 exp 2027-01-22 (37 DTE)' },
    ],
  };

  it('lists the candidates in the order received; without Anthropic the asks are unavailable', async () => {
    sidecar(() => jsonResponse(candidates));
    roll();
    await waitFor(() => expect(screen.getAllByRole('row')).toHaveLength(3));
    const rows = screen.getAllByRole('row').map((r) => Array.from(r.querySelectorAll('td')).map((td) => td.textContent));
    expect(rows.slice(1)).toEqual([
      ['$2401/15/2027', '30', '-0.30', '+$41.50', 'Ask Intelligence'],
      ['$2501/22/2027', '37', '—', '\u2212$3.25', 'Ask Intelligence'],
    ]);
    expect(dialogText()).toContain('Connect Anthropic in Settings to use Ask Intelligence.');
    for (const b of screen.getAllByRole('button', { name: 'Ask Intelligence' })) {
      expect(isDisabled(b)).toBe(true);
      expect(b.title).toBe('Connect Anthropic in Settings');
    }
  });

  it('with Anthropic a candidate hands its question on', async () => {
    sidecar(() => jsonResponse(candidates), true);
    const onAsk = roll();
    await waitFor(() => expect(isDisabled(screen.getAllByRole('button', { name: 'Ask Intelligence' })[1])).toBe(false));
    expect(dialogText()).not.toContain('Connect Anthropic');
    const ask = screen.getAllByRole('button', { name: 'Ask Intelligence' })[1]!;
    expect(ask.title).toBe('Ask Tamsel Intelligence about this roll');
    fireEvent.click(ask);
    expect(onAsk).toHaveBeenCalledWith('Should I roll my PLTR position to the $25 put expiring 2027-01-22 (37 DTE) for a net debit of \u2212$3.25?');
  });

  it('a failed credential status leaves the asks unavailable', async () => {
    installFakeFetch((req) => (req.url.endsWith('/credentials/status') ? jsonResponse({}, 500) : jsonResponse(candidates)));
    roll();
    await waitFor(() => expect(screen.getAllByRole('row')).toHaveLength(3));
    expect(isDisabled(screen.getAllByRole('button', { name: 'Ask Intelligence' })[0])).toBe(true);
  });
});

describe('CloseSuggestionPopover', () => {
  const close = (onAsk = vi.fn()) => {
    render(<CloseSuggestionPopover positionId={9} underlying="JPM" anchor={anchor} onClose={() => {}} onAskIntelligence={onAsk} />);
    return onAsk;
  };

  it('shows the reason, the prices and the limit; a snapshot price says so', async () => {
    sidecar(() =>
      jsonResponse({ strike: 190, option_type: 'P', expiration: '2027-01-03', bid: null, ask: null, mid: 0.4, recommended_limit: 0.42, reason: 'Close target hit — 80.0% captured', price_source: 'snapshot' }),
      true,
    );
    const onAsk = close();
    await waitFor(() => expect(dialogText()).toContain('Close target hit — 80.0% captured'));
    const text = dialogText();
    expect(text).toMatch(/^Close SuggestionJPM×/);
    expect(text).toContain('Bid—Ask—Mid$0.40');
    expect(text).toContain('Recommended limit$0.42');
    expect(text).toContain('Using last-synced price. Connect Tradier for live bid/ask.');
    expect(text).not.toContain('Connect Anthropic');
    const ask = screen.getByRole('button', { name: 'Ask Intelligence' });
    expect(ask.title).toBe('Ask Tamsel Intelligence about closing this position');
    fireEvent.click(ask);
    expect(onAsk).toHaveBeenCalledWith('Should I close my JPM $190 put expiring 2027-01-03 at a limit of $0.42? Close target hit — 80.0% captured.');
  });

  it.each([
    { name: 'an error of the advice', answer: () => jsonResponse({ error: 'close suggestion unavailable: no open position with id 9' }), text: 'close suggestion unavailable: no open position with id 9' },
    { name: 'a failed request', answer: () => jsonResponse({ detail: 'Close suggestions are not available in this build' }, 501), text: 'Failed to load close suggestion' },
  ])('$name', async ({ answer, text }) => {
    sidecar(answer);
    close();
    await waitFor(() => expect(dialogText()).toContain(text));
    expect(screen.queryByRole('button', { name: 'Ask Intelligence' })).toBeNull();
  });

  it('live prices carry no snapshot note; no Anthropic, the note and a disabled ask', async () => {
    sidecar(() => jsonResponse({ bid: 0.35, ask: 0.45, mid: 0.4, recommended_limit: 0.37, reason: 'CLOSE signal active', price_source: 'tradier' }));
    close();
    await waitFor(() => expect(dialogText()).toContain('Bid$0.35Ask$0.45Mid$0.40'));
    expect(dialogText()).not.toContain('last-synced');
    expect(dialogText()).toContain('Connect Anthropic in Settings to use Ask Intelligence.');
    expect(isDisabled(screen.getByRole('button', { name: 'Ask Intelligence' }))).toBe(true);
  });
});

describe('AssignmentPopover', () => {
  it('without a strike names the symbol only and shows no cost', async () => {
    sidecar(() => jsonResponse({}));
    render(<AssignmentPopover position={{ symbol: 'XYZ', quantity: -2 }} anchor={anchor} onClose={() => {}} onAskIntelligence={() => {}} />);
    await waitFor(() => expect(isDisabled(screen.getByRole('button', { name: 'Plan Next CC' }))).toBe(true));
    expect(dialogText()).toMatch(/^Accept AssignmentXYZ×Shares200Eff\. Cost\/Sh—Buying Power—You will own 200 shares of XYZ at an effective cost of —\/share\./);
  });
});

describe('popover frame', () => {
  it('closes on Escape, a press outside and its × button, not on a press inside', () => {
    sidecar(() => jsonResponse({ candidates: [] }));
    const onClose = vi.fn();
    render(<RollCandidatesPopover positionId={5} underlying="PLTR" anchor={anchor} onClose={onClose} onAskIntelligence={() => {}} />);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.body);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('handOffToIntel', () => {
  it('in the main window: keeps the question and navigates to the symbol', () => {
    installFakeHost('main');
    const navigate = vi.fn();
    handOffToIntel('BRK.B', 'Should I?', navigate);
    expect(localStorage.getItem(INTEL_PREFILL_KEY)).toBe('Should I?');
    expect(navigate).toHaveBeenCalledWith('/intel/BRK.B');
  });

  it('in a popout: tells the other windows instead of navigating', () => {
    const { emitted } = installFakeHost('popout-positions');
    const navigate = vi.fn();
    handOffToIntel('KO', 'Plan it', navigate);
    expect(navigate).not.toHaveBeenCalled();
    expect(emitted).toEqual([{ event: 'intel-analyze', payload: { symbol: 'KO', from: 'popout-positions' } }]);
    expect(localStorage.getItem(INTEL_PREFILL_KEY)).toBe('Plan it');
  });

  it('a storage that refuses the question still opens Intel', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const navigate = vi.fn();
    handOffToIntel('KO', 'q', navigate);
    expect(navigate).toHaveBeenCalledWith('/intel/KO');
  });
});

// The pairing card of the companion app: a QR code of the shell's pairing info, a countdown,
// and a poll of the sidecar that tells when a device has paired.

import { QRCodeSVG } from 'qrcode.react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { invoke } from '../../../host';
import { DARK_SURFACE_CLASS } from '../../theme/tokens';
import { Button, hintStyle } from './parts';
import { drawerRequest, jsonBody } from './request';

export const PAIRING_SECONDS = 15;
export const PAIR_POLL_MS = 2000;
const CLOSE_AFTER_PAIRED_MS = 1500;
const COPIED_MS = 1500;

interface PairingInfo {
  lan?: unknown;
  ts?: unknown;
  port?: unknown;
  key?: unknown;
  [other: string]: unknown;
}

type Load = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ready'; info: PairingInfo };

const shown = (v: unknown) => (typeof v === 'string' && v !== '' ? v : typeof v === 'number' ? String(v) : '');

/** The key as dots, one per character up to 20. */
export function maskedKey(key: string): string {
  return '•'.repeat(Math.min(key.length, 20));
}

function CopyButton({ value }: { value: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <Button
      style={{ padding: '2px 8px', fontSize: 10.5 }}
      disabled={value === ''}
      onClick={() => {
        void navigator.clipboard?.writeText(value).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => {},
        );
      }}
    >
      {copied ? '✓' : 'Copy'}
    </Button>
  );
}

function InfoRow({ label, value, children }: { label: string; value: string; children?: React.ReactNode }) {
  return (
    <div role="group" aria-label={label} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '5px 0', borderTop: '1px solid var(--border-sub)' }}>
      <span style={{ ...hintStyle, width: 70, flexShrink: 0 }}>{label}</span>
      <span style={{ flex: 1, minWidth: 0, fontSize: 12, fontFamily: 'monospace', color: 'var(--text-primary)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {value}
      </span>
      {children}
    </div>
  );
}

/** Counts down from the pairing time once the code shows, and polls for a paired device. */
function usePairingWatch(active: boolean, onClose: () => void) {
  const [left, setLeft] = useState(PAIRING_SECONDS);
  const [paired, setPaired] = useState(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!active || paired) return;
    const tick = setInterval(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    let stopped = false;
    const poll = setInterval(() => {
      void drawerRequest('/api/pair/status')
        .then(async (res) => {
          if (stopped || !res.ok) return;
          const body = await jsonBody(res);
          if (!stopped && body !== null && typeof body === 'object' && (body as { paired?: unknown }).paired === true) setPaired(true);
        })
        .catch(() => {});
    }, PAIR_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(tick);
      clearInterval(poll);
    };
  }, [active, paired]);

  useEffect(() => {
    if (active && !paired && left === 0) closeRef.current();
  }, [active, paired, left]);

  useEffect(() => {
    if (!paired) return;
    const t = setTimeout(() => closeRef.current(), CLOSE_AFTER_PAIRED_MS);
    return () => clearTimeout(t);
  }, [paired]);

  return { left, paired };
}

export function PairingDialog({ onClose }: { onClose: () => void }) {
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const [reveal, setReveal] = useState(false);
  useEffect(() => {
    let alive = true;
    invoke<unknown>('get_pairing_info').then(
      (info) => {
        if (!alive) return;
        setLoad(info !== null && typeof info === 'object' ? { kind: 'ready', info: info as PairingInfo } : { kind: 'failed' });
      },
      () => {
        if (alive) setLoad({ kind: 'failed' });
      },
    );
    return () => {
      alive = false;
    };
  }, []);
  const { left, paired } = usePairingWatch(load.kind === 'ready', onClose);
  const key = load.kind === 'ready' ? shown(load.info.key) : '';

  return createPortal(
    <div
      className={DARK_SURFACE_CLASS}
      onClick={onClose}
      style={{ position: 'fixed', inset: 0, zIndex: 3000, background: 'rgba(0, 0, 0, 0.55)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Pair iOS Device"
        onClick={(e) => e.stopPropagation()}
        style={{ width: 380, maxWidth: 'calc(100vw - 32px)', maxHeight: 'calc(100vh - 32px)', overflowY: 'auto', background: 'var(--bg-surface)', border: '1px solid var(--border-muted)', borderRadius: 12, boxShadow: '0 20px 50px rgba(0,0,0,0.5)', padding: 16, color: 'var(--text-body)' }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 12 }}>
          <span style={{ flex: 1, fontSize: 14, fontWeight: 700, color: 'var(--text-primary)' }}>Pair iOS Device</span>
          {load.kind === 'ready' && !paired && (
            <span aria-label="Seconds left" style={{ ...hintStyle, fontVariantNumeric: 'tabular-nums' }}>
              {left}s
            </span>
          )}
          <button type="button" aria-label="Close" onClick={onClose} style={{ border: 'none', background: 'transparent', color: 'var(--text-muted)', fontSize: 18, cursor: 'pointer', lineHeight: 1 }}>
            ×
          </button>
        </div>
        {load.kind === 'loading' && <div style={hintStyle}>Generating pairing info…</div>}
        {load.kind === 'failed' && <div style={{ ...hintStyle, color: 'var(--color-negative-soft)' }}>Failed to load pairing info.</div>}
        {load.kind === 'ready' &&
          (paired ? (
            <div role="status" style={{ fontSize: 14, fontWeight: 700, color: 'var(--color-positive-soft)', textAlign: 'center', padding: '40px 0' }}>
              ✓ Connected! Closing…
            </div>
          ) : (
            <>
              <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 10 }}>
                <div style={{ background: '#ffffff', padding: 10, borderRadius: 8, lineHeight: 0 }}>
                  <QRCodeSVG value={JSON.stringify(load.info)} size={180} level="L" marginSize={0} bgColor="#ffffff" fgColor="#000000" title="Pairing code" />
                </div>
              </div>
              <p style={{ ...hintStyle, textAlign: 'center', margin: '0 0 10px' }}>
                Scan in the Tamsel iOS app. Treat this like a password — it contains your API key.
              </p>
              <InfoRow label="LAN IP" value={shown(load.info.lan) || 'Not detected'}>
                <CopyButton value={shown(load.info.lan)} />
              </InfoRow>
              <InfoRow label="Tailscale" value={shown(load.info.ts) || 'Not detected'}>
                <CopyButton value={shown(load.info.ts)} />
              </InfoRow>
              <InfoRow label="Port" value={shown(load.info.port)}>
                <CopyButton value={shown(load.info.port)} />
              </InfoRow>
              <InfoRow label="API Key" value={reveal ? key : maskedKey(key)}>
                <Button style={{ padding: '2px 8px', fontSize: 10.5 }} onClick={() => setReveal(!reveal)}>
                  {reveal ? 'Hide' : 'Show'}
                </Button>
                <CopyButton value={key} />
              </InfoRow>
            </>
          ))}
      </div>
    </div>,
    document.body,
  );
}

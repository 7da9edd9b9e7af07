import type { CSSProperties, ReactNode } from 'react';
import { invoke } from '../../host';

const LINK_SCHEMES = ['http:', 'https:', 'mailto:'];

/**
 * The address itself when it is absolute and of one of `schemes`, else "". Addresses come from
 * model output and files, and the desktop program opens whatever it is handed.
 */
export function safeUrl(value: unknown, schemes: readonly string[] = LINK_SCHEMES): string {
  if (typeof value !== 'string' || value.trim() === '') return '';
  try {
    const url = new URL(value.trim());
    return schemes.includes(url.protocol) ? url.href : '';
  } catch {
    return '';
  }
}

/** Asks the desktop program to open the address; without it (a plain browser) a new window without opener. */
export function openExternal(url: string): void {
  invoke('open_url', { url }).catch(() => {
    window.open(url, '_blank', 'noopener,noreferrer');
  });
}

export const linkStyle: CSSProperties = {
  color: 'var(--accent-lit)',
  textDecoration: 'underline',
  textUnderlineOffset: 2,
  cursor: 'pointer',
  overflowWrap: 'anywhere',
};

/**
 * A link that leaves the page through the desktop program. An address of another scheme is no
 * link: its text is shown as plain text.
 */
export function LinkOut({ href, children, title }: { href: unknown; children: ReactNode; title?: string }) {
  const url = safeUrl(href);
  if (url === '') return <span>{children}</span>;
  return (
    <a
      href={url}
      title={title}
      rel="noopener noreferrer"
      style={linkStyle}
      onClick={(e) => {
        e.preventDefault();
        openExternal(url);
      }}
    >
      {children}
    </a>
  );
}

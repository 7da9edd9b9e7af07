// The floating surfaces (popovers and menus) are dark in every theme: inside them the text
// tokens take the dark theme's values, so text stays readable on them in the light theme too.

import type { CSSProperties } from 'react';
import { THEME_TOKENS } from '../../app/theme/tokens';

const TEXT_TOKENS = ['--text-primary', '--text-body', '--text-muted', '--text-dim', '--text-faint', '--border-muted', '--accent-lit'];

export const floatingSurfaceStyle: CSSProperties = {
  ...(Object.fromEntries(TEXT_TOKENS.map((t) => [t, THEME_TOKENS.dark[t]])) as CSSProperties),
  background: 'var(--popover-bg)',
  border: '1px solid var(--popover-border)',
  borderRadius: 8,
  boxShadow: '0 12px 32px rgba(0, 0, 0, 0.45)',
  color: 'var(--text-primary)',
};

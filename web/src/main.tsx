import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/shell/AppRoot';
import { applyStoredColorOverrides } from './app/theme/colorOverrides';
import { installThemeStyles } from './app/theme/tokens';
import './styles/global.css';

// Before anything renders, so the first frame already has the user's colours.
installThemeStyles();
applyStoredColorOverrides();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

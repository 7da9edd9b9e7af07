import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppProviders } from './app/AppProviders';
import { applyStoredColorOverrides } from './app/theme/colorOverrides';
import { installThemeStyles } from './app/theme/tokens';
import { SpinningLogo } from './widgets/SpinningLogo';
import './styles/global.css';

// Before anything renders, so the first frame already has the user's colours.
installThemeStyles();
applyStoredColorOverrides();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppProviders>
        {/* The app shell (layout, routes and pages) mounts here. */}
        <div style={{ display: 'flex', height: '100%', alignItems: 'center', justifyContent: 'center' }}>
          <SpinningLogo running size={56} />
        </div>
      </AppProviders>
    </StrictMode>,
  );
}

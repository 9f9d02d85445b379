// The application entry: mounts the application root into `root`. The loading splash above it stays until the
// application root takes it away.
import { createRoot } from 'react-dom/client';
import { getPlatformName } from '../services';

function AppRoot() {
  return <div className="app-root" data-platform={getPlatformName()} />;
}

const container = document.getElementById('root');
if (container) createRoot(container).render(<AppRoot />);

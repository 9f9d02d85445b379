// The start of the pages whose own interface does not exist yet: a React placeholder in `root`. Inside the shell
// the browser's context menu is suppressed, as on the main page.
import { createRoot } from 'react-dom/client';
import { getPlatformName, isOrvel } from '../services/bridge/platform';
import { Placeholder } from './Placeholder';

export function mountPlaceholderPage(page: string, title: string, doc: Document = document): void {
  if (isOrvel()) doc.addEventListener('contextmenu', (event) => event.preventDefault());
  const container = doc.getElementById('root');
  if (container) createRoot(container).render(<Placeholder page={page} title={title} platform={getPlatformName()} />);
}

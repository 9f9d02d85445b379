// The class-selection screen's pre-class auto-connect: runs while enabled and the page is visible, hands the
// screen's credentials to the page's pre-class tokens, and polls again when the window comes back into view.
import { useEffect, useState } from 'react';
import {
  PreclassAutoConnect,
  type AutoConnectDeps,
  type AutoConnectOptions,
} from '../services/preclass/preclassAutoConnect';
import { pageAutoConnectDeps, pagePreclassTokens } from '../services/preclass/pagePreclass';

export function useOrvelPreclassAutoConnect(options: AutoConnectOptions, deps?: AutoConnectDeps) {
  const [core] = useState(() => new PreclassAutoConnect(deps ?? pageAutoConnectDeps()));
  core.setOptions(options);
  const { enabled } = options;

  // The banner shares the tokens: it needs the credentials whether or not the auto-connect runs.
  useEffect(() => {
    if (!deps) pagePreclassTokens().setCredentials(options);
  });

  useEffect(() => {
    if (!enabled) return;
    const onVisibility = () => core.setVisible(document.visibilityState !== 'hidden');
    const onFocus = () => core.pollIfDue();
    onVisibility();
    core.start();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', onFocus);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onFocus);
      core.stop();
    };
  }, [core, enabled]);

  return { autoConnectActiveRef: core.activeRef, resetProcessed: () => core.resetProcessed() };
}

// The teacher's pause of its own share: the students keep the last picture until it resumes. The frozen flag lives
// here because the share hook only reports whether a freeze took; a share that ends is no longer frozen.
import { useEffect, useRef, useState } from 'react';
import type { LandingShare } from './landingDeps';

export function useShareFreeze(share: LandingShare): { isFrozen: boolean; toggle(): Promise<boolean> } {
  const [isFrozen, setFrozen] = useState(false);
  const latest = useRef({ share, isFrozen, busy: false });
  latest.current = { ...latest.current, share, isFrozen };
  useEffect(() => {
    if (!share.isSharing) setFrozen(false);
  }, [share.isSharing]);
  const [toggle] = useState(() => async () => {
    const current = latest.current;
    // Pausing needs a share; a second press while one is on its way is dropped.
    if (current.busy || !current.share.isSharing) return false;
    current.busy = true;
    const freeze = !current.isFrozen;
    try {
      const ok = freeze ? await current.share.freezeScreenShare() : await current.share.unfreezeScreenShare();
      if (ok) setFrozen(freeze);
      return ok;
    } finally {
      latest.current.busy = false;
    }
  });
  return { isFrozen, toggle };
}

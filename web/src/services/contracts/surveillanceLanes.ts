// What the socket asks of the native-path WebRTC service: rebuilding the surveillance lanes after the service
// connection came back while in a room. That service registers its handler here; until then the call does nothing.
// Single page thread.

export type SurveillanceLaneRebuild = (reason: string) => void | Promise<void>;

let registered: SurveillanceLaneRebuild | null = null;

export function scheduleSurveillanceLaneRebuildAfterRejoin(reason: string): void | Promise<void> {
  return registered?.(reason);
}

// Returns the function that takes the registration back (only while it is still the registered one).
export function registerSurveillanceLaneRebuild(handler: SurveillanceLaneRebuild): () => void {
  registered = handler;
  return () => {
    if (registered === handler) registered = null;
  };
}

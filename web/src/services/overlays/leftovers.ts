import { sleep, type OverlayClock, type OverlayHost } from './host';

// Destroys a window left over under `label` and waits (at most 10 checks 50 ms apart) until it is gone.
export async function destroyLeftover(host: OverlayHost, clock: OverlayClock, label: string): Promise<void> {
  const leftover = await host.byLabel(label).catch(() => null);
  if (!leftover) return;
  await leftover.destroy().catch(() => undefined);
  for (let check = 0; check < 10; check += 1) {
    if (!(await host.byLabel(label).catch(() => null))) return;
    await sleep(clock, 50);
  }
}

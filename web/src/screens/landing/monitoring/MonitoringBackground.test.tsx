import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { buildColors } from '../../../theme/colors';
import { palettes, type PaletteId } from '../../../theme/palettes';
import { FakeTimers } from '../../../testing/fakeTimers';
import { DRIFT_HALF_CYCLE_MS, DRIFT_STEP_MS, driftPlacementAt } from './backdropDrift';
import { MonitoringBackground, monitoringBackdrop } from './MonitoringBackground';

afterEach(cleanup);

const colors = buildColors(palettes.halv, false);

describe('monitoring background', () => {
  it.each([
    ['figma', 'light'],
    ['daylight', 'light'],
    ['halv', 'dark'],
    ['midnight', 'dark'],
  ] as const)('the %s palette gets the %s variant, animated', (id: PaletteId, variant) => {
    const backdrop = monitoringBackdrop(buildColors(palettes[id], false));
    expect(backdrop).toMatchObject({ variant, animated: true });
    expect(backdrop.image).toContain('radial-gradient');
  });

  it('a palette without circles is a still colour', () => {
    const colors = {
      monitoringBackground: '#0F1430',
      backgroundCircle1: 'transparent',
      backgroundCircle2: 'rgba(1, 2, 3, 0)',
    };
    const backdrop = monitoringBackdrop(colors);
    expect(backdrop).toMatchObject({ animated: false, variant: 'dark' });
    expect(backdrop.image).not.toContain('radial-gradient');
  });

  // Each new placement of the layer over `ms`, looked at every 100 ms.
  function placements(layer: HTMLElement, timers: FakeTimers, ms: number) {
    const seen: string[] = [];
    for (let spent = 0; spent < ms; spent += 100) {
      timers.advance(100);
      expect(timers.count()).toBeLessThanOrEqual(1);
      if (layer.style.transform !== (seen.at(-1) ?? '')) seen.push(layer.style.transform);
    }
    return seen;
  }

  it('at rest the layer is placed anew once a step, a small step each time, by no animation of the engine', () => {
    const timers = new FakeTimers();
    const view = render(
      <MonitoringBackground colors={colors} paused={false} timers={timers} reducedMotion={() => false} />,
    );
    const layer = view.getByTestId('monitoring-background-drift');
    expect(layer.style.willChange).toBe('transform');
    expect(layer.style.animation).toBe('');
    expect(view.container.querySelector('style')).toBeNull();
    const seen = placements(layer, timers, 60_000);
    expect(seen).toHaveLength(60_000 / DRIFT_STEP_MS);
    const at = seen.map((t) => /translate\((-?[\d.]+)%, (-?[\d.]+)%\)/.exec(t)!.slice(1).map(Number));
    at.slice(1).forEach(([x, y], i) => {
      expect(Math.hypot(x! - at[i]![0]!, y! - at[i]![1]!)).toBeLessThan(1);
    });
  });

  it('stands still while a share fills the view, on from where it stood afterwards', () => {
    const timers = new FakeTimers();
    const view = render(
      <MonitoringBackground colors={colors} paused={false} timers={timers} reducedMotion={() => false} />,
    );
    const layer = view.getByTestId('monitoring-background-drift');
    timers.advance(3 * DRIFT_STEP_MS);
    const held = layer.style.transform;
    view.rerender(<MonitoringBackground colors={colors} paused timers={timers} reducedMotion={() => false} />);
    expect(timers.count()).toBe(0);
    timers.advance(60_000);
    expect(layer.style.transform).toBe(held);
    view.rerender(<MonitoringBackground colors={colors} paused={false} timers={timers} reducedMotion={() => false} />);
    timers.advance(DRIFT_STEP_MS);
    const [x, y] = [driftPlacementAt(4 * DRIFT_STEP_MS).x, driftPlacementAt(4 * DRIFT_STEP_MS).y];
    expect(layer.style.transform).toBe(`translate(${x}%, ${y}%)`);
    view.unmount();
    expect(timers.count()).toBe(0);
  });

  it('the circles stand still when the system asks for reduced motion', () => {
    const timers = new FakeTimers();
    const view = render(
      <MonitoringBackground colors={colors} paused={false} timers={timers} reducedMotion={() => true} />,
    );
    const layer = view.getByTestId('monitoring-background-drift');
    expect(layer.style.backgroundImage).toContain('radial-gradient');
    expect(timers.count()).toBe(0);
    timers.advance(60_000);
    expect(layer.style.transform).toBe('');
  });

  it.each([
    [0, { x: 0, y: 0 }],
    [DRIFT_HALF_CYCLE_MS / 4, { x: -25, y: -15 }],
    [DRIFT_HALF_CYCLE_MS / 2, { x: -50, y: -30 }],
    [DRIFT_HALF_CYCLE_MS, { x: -15, y: -50 }],
    [DRIFT_HALF_CYCLE_MS * 1.5, { x: -50, y: -30 }],
    [DRIFT_HALF_CYCLE_MS * 2, { x: 0, y: 0 }],
  ])('the path at %i ms: there and back again', (elapsed, placement) => {
    expect(driftPlacementAt(elapsed)).toEqual(placement);
  });
});

import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { buildColors } from '../../../theme/colors';
import { palettes, type PaletteId } from '../../../theme/palettes';
import { MonitoringBackground, monitoringBackdrop } from './MonitoringBackground';

afterEach(cleanup);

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

  it('the drift stands still while a share fills the view', () => {
    const colors = buildColors(palettes.halv, false);
    const view = render(<MonitoringBackground colors={colors} paused={false} />);
    const layer = view.getByTestId('monitoring-background-drift');
    expect(layer.style.animationPlayState).toBe('running');
    expect(layer.style.animation).toContain('infinite');
    view.rerender(<MonitoringBackground colors={colors} paused />);
    expect(layer.style.animationPlayState).toBe('paused');
  });

  it('the circles stand still when the system asks for reduced motion', () => {
    const colors = buildColors(palettes.halv, false);
    const view = render(<MonitoringBackground colors={colors} paused={false} reducedMotion={() => true} />);
    const layer = view.getByTestId('monitoring-background-drift');
    expect(layer.style.backgroundImage).toContain('radial-gradient');
    expect(layer.style.animation).toBe('');
    expect(view.container.querySelector('style')).toBeNull();
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import {
  hairline,
  scaleFont,
  scaleSize,
  setScreenSource,
  setUiScale,
  shadowBorder,
  withAlpha,
  windowSize,
} from './scaling';
import { randomUuid } from '../services/notifications/toastStore';

function screen(width: number, height: number, pixelRatio = 1) {
  setScreenSource({ size: () => ({ width, height }), pixelRatio: () => pixelRatio, fontScale: () => 1 });
}

afterEach(() => {
  setScreenSource(null);
  setUiScale(1);
});

describe('scaling', () => {
  it.each([
    [1280, 862, 14, 14],
    [700, 862, 14, 13],
    [1280, 862, 4, 10],
    [1280, 862, 60, 48],
  ])('scaleFont on %ix%i: %i -> %i', (width, height, size, expected) => {
    screen(width, height);
    expect(scaleFont(size)).toBe(expected);
  });

  it('scaleFont without the platform factor', () => {
    screen(700, 862);
    expect(scaleFont(14, { ignorePlatformFactor: true })).toBe(14);
  });

  it('scaleSize clamps to 1.2x and follows the UI scale', () => {
    screen(1280, 862);
    expect(scaleSize(16)).toBeCloseTo(19.2);
    setUiScale(1.25);
    expect(scaleSize(16)).toBeCloseTo(24);
    expect(scaleSize(16, { ignoreUiScale: true })).toBeCloseTo(19.2);
    screen(300, 300);
    expect(scaleSize(10, { ignoreUiScale: true })).toBeCloseTo(8);
  });

  it('a window below 200 on its shorter side gives the remembered size', () => {
    let size = { width: 1280, height: 862 };
    setScreenSource({ size: () => size, pixelRatio: () => 1, fontScale: () => 1 });
    expect(scaleFont(14)).toBe(14);
    size = { width: 150, height: 862 };
    expect(windowSize()).toEqual({ width: 1280, height: 862 });
    setScreenSource({
      size: () => {
        throw new Error('no window');
      },
      pixelRatio: () => 1,
      fontScale: () => 1,
    });
    expect(windowSize()).toEqual({ width: 375, height: 667 });
  });

  it.each([
    [0, 1, 0],
    [0.3, 2, 0.5],
    [0.3, 1, 1],
    [1.3, 2, 1.5],
    [1.3, 1, 1],
  ])('hairline(%f) at ratio %f is %f', (width, ratio, expected) => {
    screen(1280, 862, ratio);
    expect(hairline(width)).toBe(expected);
  });

  it('shadowBorder caps at 0.2', () => {
    expect(shadowBorder(0)).toEqual({ borderWidth: 1, borderColor: 'rgba(0, 0, 0, 0.1)' });
    expect(shadowBorder(10).borderColor).toBe('rgba(0, 0, 0, 0.2)');
  });

  it.each([
    ['#00c7be', 0.5, '#00c7be80'],
    ['#FFFFFF', 1, '#FFFFFFFF'],
    ['#000000', 0, '#00000000'],
    ['#123456', 2, '#123456FF'],
    ['#123456', -1, '#12345600'],
    ['#123456', 0.1, '#1234561A'],
    ['#fff', 0.5, '#fff'],
    ['rgba(0,0,0,1)', 0.5, 'rgba(0,0,0,1)'],
    ['#12345g', 0.5, '#12345g'],
  ])('withAlpha(%s, %f) = %s', (colour, alpha, expected) => {
    expect(withAlpha(colour, alpha)).toBe(expected);
  });

  it('randomUuid is version 4', () => {
    expect(randomUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

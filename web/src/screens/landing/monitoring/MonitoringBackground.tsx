// The monitoring area's backdrop: the palette's base colour with its three soft circles drifting slowly, in a light or
// dark variant after the base colour. The circles lie on an oversized layer of its own, painted once; the drift only
// places that layer anew, by a small step once every few seconds (see backdropDrift.ts), so neither the drift nor the
// tiles above it paint the gradients again. It stands still while a share fills the view or when the system asks for
// reduced motion; a palette without circles gets the still colour.
import { useEffect, useRef, useState } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { ThemeColors } from '../../../theme/colors';
import { prefersReducedMotion } from '../../../ui/motion';
import { createBackdropDrift } from './backdropDrift';

export interface MonitoringBackdrop {
  animated: boolean;
  variant: 'light' | 'dark';
  image: string;
}

/** Relative luminance of a "#rgb" or "#rrggbb" colour; null for anything else. */
function luminance(color: string): number | null {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim())?.[1];
  if (!hex) return null;
  const full = hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex;
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(full.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const visible = (color: string | undefined): color is string =>
  !!color && color !== 'transparent' && !/rgba\([^)]*,\s*0\s*\)$/.test(color);

export function monitoringBackdrop(colors: ThemeColors): MonitoringBackdrop {
  const base = colors.monitoringBackground ?? '#000000';
  const variant = (luminance(base) ?? 0) > 0.5 ? 'light' : 'dark';
  const circles = [colors.backgroundCircle1, colors.backgroundCircle2, colors.backgroundCircle3].filter(visible);
  // The light variant lifts the top with a white sheen, the dark one deepens the bottom.
  const shade =
    variant === 'light'
      ? 'linear-gradient(180deg, rgba(255,255,255,0.35), rgba(255,255,255,0) 60%)'
      : 'linear-gradient(0deg, rgba(0,0,0,0.3), rgba(0,0,0,0) 60%)';
  const spots = ['20% 25%', '80% 30%', '50% 85%'];
  const glows = circles.map((color, i) => `radial-gradient(circle at ${spots[i]}, ${color}, transparent 45%)`);
  return { animated: circles.length > 0, variant, image: [shade, ...glows].join(', ') };
}

export function MonitoringBackground(props: {
  colors: ThemeColors;
  paused: boolean;
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  reducedMotion?: () => boolean;
}) {
  const backdrop = monitoringBackdrop(props.colors);
  // Asked once: the screen renders on every thumbnail, and the system's answer does not change within a class.
  const [reducedMotion] = useState(() => (props.reducedMotion ?? prefersReducedMotion)());
  const drifting = backdrop.animated && !reducedMotion;
  const layer = useRef<HTMLDivElement>(null);
  const [drift] = useState(() =>
    createBackdropDrift({
      timers: props.timers,
      place: (at) => {
        if (layer.current) layer.current.style.transform = `translate(${at.x}%, ${at.y}%)`;
      },
    }),
  );
  useEffect(() => {
    if (!drifting || props.paused) return undefined;
    drift.start();
    return () => drift.stop();
  }, [drift, drifting, props.paused]);
  return (
    <div
      aria-hidden
      data-testid="monitoring-background"
      data-variant={backdrop.variant}
      data-animated={backdrop.animated ? 'true' : 'false'}
      data-paused={props.paused ? 'true' : 'false'}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: -1,
        overflow: 'hidden',
        pointerEvents: 'none',
        backgroundColor: props.colors.monitoringBackground,
      }}
    >
      <div
        ref={layer}
        data-testid="monitoring-background-drift"
        style={{
          position: 'absolute',
          top: 0,
          left: 0,
          width: '200%',
          height: '200%',
          backgroundImage: backdrop.image,
          // A layer of its own even while still: a tile that changes above it repaints only itself.
          willChange: 'transform',
        }}
      />
    </div>
  );
}

// The confetti celebration: 96 pieces thrown up from both lower corners over 3600 ms, then completion once. It
// fills its parent, takes no touches and is hidden from accessibility; reduced motion skips it.
import { useEffect, useRef, useState } from 'react';
import { CONFETTI, CONFETTI_RUN_MS, confettiFrame } from './pickerModel';
import { pageFrames, type FrameClock } from './frames';

export function Confetti({ onComplete, frames = pageFrames }: { onComplete?(): void; frames?: FrameClock }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [progress, setProgress] = useState(0);
  const done = useRef(onComplete);
  done.current = onComplete;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => {
      const { width, height } = element.getBoundingClientRect();
      if (width > 0 && height > 0) setSize({ width, height });
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const sized = size !== null;
  const reported = useRef(false);
  useEffect(() => {
    const finish = () => {
      if (reported.current) return;
      reported.current = true;
      setProgress(1);
      done.current?.();
    };
    if (frames.reducedMotion()) {
      finish();
      return;
    }
    if (!sized || reported.current) return;
    const startedAt = frames.now();
    let handle: unknown = null;
    const step = () => {
      if (frames.reducedMotion()) return finish();
      const t = Math.min(1, (frames.now() - startedAt) / CONFETTI_RUN_MS);
      setProgress(t);
      if (t >= 1) finish();
      else handle = frames.request(step);
    };
    handle = frames.request(step);
    return () => frames.cancel(handle);
  }, [sized, frames]);

  return (
    <div
      ref={box}
      aria-hidden
      data-testid="confetti"
      data-progress={progress}
      style={{ position: 'absolute', inset: 0, pointerEvents: 'none', overflow: 'hidden' }}
    >
      {size &&
        progress < 1 &&
        CONFETTI.map((particle, i) => {
          const frame = confettiFrame(particle, progress, size.width, size.height);
          const height = particle.disc ? particle.size : particle.size * 1.6;
          return (
            <span
              key={i}
              style={{
                position: 'absolute',
                left: frame.x - particle.size / 2,
                top: frame.y - height / 2,
                width: particle.size,
                height,
                borderRadius: particle.disc ? '50%' : 2,
                background: particle.colour,
                opacity: frame.opacity,
                transform: `rotate(${frame.rotation}deg) scaleX(${frame.scaleX})`,
              }}
            />
          );
        })}
    </div>
  );
}

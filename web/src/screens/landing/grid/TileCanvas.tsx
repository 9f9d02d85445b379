// One tile's picture in a canvas of its own: each new picture is decoded off the page thread, scaled to the tile's
// size as it decodes once the tile knows the student's picture shape (from a first decode at full size), and drawn
// once (with the grid's other new pictures of the same short span); a picture superseded while it decodes, or
// while it waits to be drawn, is dropped. The canvas notes the count of pictures drawn in
// `data-drawn`, so readers of the page can tell a new picture from a repaint.
import { useEffect, useRef } from 'react';
import {
  fitInside,
  pictureBytesOf,
  sameShape,
  type PicturePainter,
  type PictureSize,
  type TilePicture,
} from './tilePicture';

export interface TileCanvasProps {
  /** A new object is a new picture: the same picture keeps its object across renders. */
  picture: TilePicture;
  painter: PicturePainter;
  testId: string;
  /** A picture that cannot be decoded; the tile keeps what it drew last. */
  onFailure(error: unknown): void;
}

export function TileCanvas({ picture, painter, testId, onFailure }: TileCanvasProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawn = useRef(0);
  // The student's picture at full size, as last decoded so; null until then or once its shape changed.
  const fullSize = useRef<PictureSize | null>(null);
  const latest = useRef({ onFailure });
  latest.current = { onFailure };
  useEffect(() => {
    const element = canvas.current;
    const source = pictureBytesOf(picture);
    if (!element || !source) {
      latest.current.onFailure(new Error('not a readable picture'));
      return;
    }
    let current = true;
    const box = boxOf(element);
    const full = fullSize.current;
    const fitted = full && box.width > 0 && box.height > 0 ? fitInside(full, box) : undefined;
    const width = fitted?.width;
    painter.decode(source.bytes, source.type, width, fitted?.height).then(
      (decoded) => {
        if (width === undefined) fullSize.current = { width: decoded.width, height: decoded.height };
        else if (full && !sameShape(full, decoded)) fullSize.current = null;
        if (!current) {
          decoded.close();
          return;
        }
        const show = () => {
          painter.draw(element, decoded, boxOf(element));
          drawn.current += 1;
          element.dataset.drawn = String(drawn.current);
          decoded.close();
        };
        if (painter.presenter) painter.presenter.present(element, show, () => decoded.close());
        else show();
      },
      (error: unknown) => {
        if (current) latest.current.onFailure(error);
      },
    );
    return () => {
      current = false;
    };
  }, [picture, painter]);
  // A picture still waiting to be drawn goes with the canvas.
  useEffect(() => {
    const element = canvas.current;
    return () => {
      if (element) painter.presenter?.withdraw(element);
    };
  }, [painter]);
  return (
    <canvas
      ref={canvas}
      data-testid={testId}
      style={{ width: '100%', height: '100%', objectFit: 'contain', display: 'block' }}
    />
  );
}

// The tile's box in device pixels: the picture is drawn at the size it is shown.
function boxOf(element: HTMLCanvasElement): PictureSize {
  const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { width: Math.round(element.clientWidth * ratio), height: Math.round(element.clientHeight * ratio) };
}

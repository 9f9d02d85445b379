// The profile picture's crop editor: the chosen picture in a round frame, moved by dragging and scaled by the zoom
// slider (or its two buttons); saving hands back the 512 × 512 PNG, cancelling hands back nothing.
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { DialogFrame } from '../../ui/DialogFrame';
import { clampZoom, cropRect, renderAvatar, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP, type Offset } from './avatarCrop';

const FRAME = 256;

export interface CroppedPicture {
  dataUrl: string;
  mimeType: string;
}

export function AvatarCropEditor({
  dataUrl,
  onDone,
}: {
  dataUrl: string;
  onDone(picture: CroppedPicture | null): void;
}) {
  const { t } = useLocale();
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; start: Offset } | null>(null);

  useEffect(() => {
    const img = new Image();
    img.onload = () => setImage(img);
    img.onerror = () => onDone(null);
    img.src = dataUrl;
    // The picture is loaded once per editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dataUrl]);

  const rect = image ? cropRect(image.naturalWidth, image.naturalHeight, zoom, offset, FRAME) : null;
  const zoomTo = (value: number) => setZoom(clampZoom(value));

  const save = () => {
    if (!image || !rect) return;
    const source = Object.assign(image, { width: image.naturalWidth, height: image.naturalHeight });
    try {
      onDone({
        dataUrl: renderAvatar(source, zoom, rect.offset, FRAME, document.createElement('canvas')),
        mimeType: 'image/png',
      });
    } catch {
      onDone(null);
    }
  };

  return (
    <DialogFrame label={t('settings.avatar.cropTitle')} testId="avatar-crop">
      <strong>{t('settings.avatar.cropTitle')}</strong>
      <div
        data-testid="avatar-crop-frame"
        style={{
          width: FRAME,
          height: FRAME,
          borderRadius: '50%',
          overflow: 'hidden',
          position: 'relative',
          background: '#fff',
          cursor: 'grab',
          touchAction: 'none',
        }}
        onPointerDown={(event) => {
          drag.current = { x: event.clientX, y: event.clientY, start: rect?.offset ?? offset };
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          const from = drag.current;
          if (from) setOffset({ x: from.start.x + event.clientX - from.x, y: from.start.y + event.clientY - from.y });
        }}
        onPointerUp={() => {
          drag.current = null;
          if (rect) setOffset(rect.offset);
        }}
      >
        {rect && (
          <img
            src={dataUrl}
            alt=""
            draggable={false}
            style={{ position: 'absolute', left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
          />
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <button type="button" aria-label={t('settings.avatar.zoomOut')} onClick={() => zoomTo(zoom - ZOOM_STEP)}>
          −
        </button>
        <input
          type="range"
          data-testid="avatar-crop-zoom"
          min={ZOOM_MIN}
          max={ZOOM_MAX}
          step={ZOOM_STEP}
          value={zoom}
          onChange={(event) => zoomTo(Number(event.target.value))}
        />
        <button type="button" aria-label={t('settings.avatar.zoomIn')} onClick={() => zoomTo(zoom + ZOOM_STEP)}>
          +
        </button>
      </div>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" data-testid="avatar-crop-cancel" onClick={() => onDone(null)}>
          {t('common.cancel')}
        </button>
        <button type="button" data-testid="avatar-crop-save" disabled={!image} onClick={save}>
          {t('settings.avatar.save')}
        </button>
      </div>
    </DialogFrame>
  );
}

// `OrvelScreenShareReceiver`: one student's picture on the teacher, as committed thumbnails or realtime video. The
// behaviour lives in its controller; this component places the pooled video element (never used in thumbnail mode),
// the thumbnail image, the overlays, and reports the drawn picture's rectangle. In live mode its video is paused and
// resumed by the visibility manager through a pause/resume adapter.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { usePauseResumeAdapter } from '../../hooks/usePauseResumeAdapter';
import { useLocale } from '../../providers/LocaleProvider';
import { elementContentRect, type ContentRect } from '../../screenshare/receivers/layout';
import { useReceiverServices } from './receiverServices';
import {
  ScreenShareReceiverController,
  isThumbnailMode,
  type ReceiverIdentity,
} from '../../screenshare/receivers/screenShareReceiverController';
import {
  captionStyle,
  containerStyle,
  errorOverlayStyle,
  iconStyle,
  thumbnailImageStyle,
  videoStyle,
  waitingOverlayStyle,
} from './styles';

export interface ReceiverProps {
  clientId: string;
  style?: CSSProperties;
  liveMode?: boolean;
  authoritativeSource?: string | null;
  runtimeSessionKey?: string | null;
  contractSessionId?: string | null;
  baselineAuthorityKey?: string | null;
  activeLaneId?: string | null;
  onContentRectChange?(rect: ContentRect | null): void;
  onFirstFrame?(): void;
  onErrorChange?(failed: boolean): void;
}

/** The realtime session id of a live receiver without a runtime session key; it names the student. */
const liveReceiverSessionId = (clientId: string) => `screen_share_${clientId}_live`;

export function OrvelScreenShareReceiver(props: ReceiverProps) {
  const { clientId, authoritativeSource, runtimeSessionKey, contractSessionId, baselineAuthorityKey, activeLaneId } =
    props;
  const services = useReceiverServices();
  const { t } = useLocale();
  const box = useRef<HTMLDivElement>(null);
  const image = useRef<HTMLImageElement>(null);
  const callbacks = useRef(props);
  callbacks.current = props;
  const [, setTick] = useState(0);
  const reportRectRef = useRef<() => void>(() => undefined);
  const [controller, setController] = useState<ScreenShareReceiverController | null>(null);
  const thumbnailMode = isThumbnailMode({ clientId, authoritativeSource });
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const liveSessionId =
    props.liveMode && !thumbnailMode ? (runtimeSessionKey ?? liveReceiverSessionId(clientId)) : null;
  const adapter = usePauseResumeAdapter(liveSessionId, {
    clientId,
    initialState: 'active',
    media: () => videoRef.current,
  });
  const heldRef = useRef(false);
  heldRef.current = adapter.state === 'paused';

  useEffect(() => {
    const container = box.current!;
    const identity: ReceiverIdentity = {
      clientId,
      authoritativeSource,
      runtimeSessionKey,
      contractSessionId,
      baselineAuthorityKey,
      activeLaneId,
    };
    const key = `screen-share:${clientId}`;
    const video = services.videos.acquire(key);
    Object.assign(video.style, videoStyle);
    videoRef.current = video;
    if (!thumbnailMode) container.prepend(video);
    const reportRect = () => {
      const img = image.current;
      const size = thumbnailMode
        ? img && img.naturalWidth > 0
          ? { width: img.naturalWidth, height: img.naturalHeight }
          : null
        : video.videoWidth > 0
          ? { width: video.videoWidth, height: video.videoHeight }
          : null;
      const element = thumbnailMode ? img : video;
      callbacks.current.onContentRectChange?.(size && element ? elementContentRect(element, size) : null);
    };
    reportRectRef.current = reportRect;
    const next = new ScreenShareReceiverController({
      identity,
      timers: services.timers,
      log: services.log,
      detach: services.detach,
      ...services.studentStreams,
      playbackHeld: () => heldRef.current,
      onFirstFrame: () => callbacks.current.onFirstFrame?.(),
      onContentRectChange: reportRect,
      onChange: () => setTick((n) => n + 1),
    });
    next.mount(video);
    setController(next);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(reportRect);
    observer?.observe(container);
    window.addEventListener('resize', reportRect);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', reportRect);
      next.unmount();
      video.remove();
      if (videoRef.current === video) videoRef.current = null;
    };
  }, [
    clientId,
    authoritativeSource,
    runtimeSessionKey,
    contractSessionId,
    baselineAuthorityKey,
    activeLaneId,
    thumbnailMode,
    services,
  ]);

  const failed = !!controller?.error;
  useEffect(() => callbacks.current.onErrorChange?.(failed), [failed]);

  const shown = controller?.hasRenderedFirstFrame() ?? false;
  const thumbnail = controller?.thumbnail ?? null;
  return (
    <div ref={box} style={{ ...containerStyle, ...props.style }} data-testid="orvel-screen-share-receiver">
      {thumbnailMode && thumbnail ? (
        <img ref={image} src={thumbnail} style={thumbnailImageStyle} alt="" onLoad={() => reportRectRef.current()} />
      ) : null}
      {controller?.error ? (
        <div style={errorOverlayStyle}>
          <div style={iconStyle}>⚠</div>
          <div>{controller.error.title}</div>
          <div style={captionStyle}>{controller.error.message}</div>
        </div>
      ) : !shown && !(thumbnailMode && thumbnail) ? (
        <div style={waitingOverlayStyle}>
          <div style={iconStyle}>🖥</div>
          <div>{t(thumbnailMode ? 'screen.share.waitingForThumbnail' : 'screen.share.waitingForStream')}</div>
          <div style={captionStyle}>
            {t(thumbnailMode ? 'screen.share.receivingThumbnail' : 'screen.share.connectingToPeer')}
          </div>
        </div>
      ) : null}
    </div>
  );
}

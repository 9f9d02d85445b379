// `OrvelTeacherShareReceiver`: the teacher's screen on a student. The behaviour lives in its controller; this
// component places the pooled video element, reports the drawn picture's rectangle and shows the waiting and error
// overlays.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { elementContentRect, type ContentRect } from '../../screenshare/receivers/layout';
import { useReceiverServices } from './receiverServices';
import {
  captionStyle,
  containerStyle,
  iconStyle,
  teacherShareErrorOverlayStyle,
  videoStyle,
  waitingOverlayStyle,
} from './styles';
import {
  TeacherShareReceiverController,
  type PlaybackState,
} from '../../screenshare/receivers/teacherShareReceiverController';

export interface OrvelTeacherShareReceiverProps {
  clientId: string;
  style?: CSSProperties;
  objectFit?: 'contain';
  onContentRectChange?(rect: ContentRect | null): void;
  onFirstFrame?(): void;
  onPlaybackStateChange?(state: PlaybackState): void;
}

export function OrvelTeacherShareReceiver(props: OrvelTeacherShareReceiverProps) {
  const { clientId } = props;
  const services = useReceiverServices();
  const { t } = useLocale();
  const box = useRef<HTMLDivElement>(null);
  const callbacks = useRef(props);
  callbacks.current = props;
  const [firstFrame, setFirstFrame] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const container = box.current!;
    const key = `teacher-share:${clientId}`;
    const video = services.videos.acquire(key);
    Object.assign(video.style, videoStyle);
    container.prepend(video);
    const reportRect = () => {
      const rect =
        video.videoWidth > 0 && video.videoHeight > 0
          ? elementContentRect(video, { width: video.videoWidth, height: video.videoHeight })
          : null;
      callbacks.current.onContentRectChange?.(rect);
    };
    const controller = new TeacherShareReceiverController({
      clientId,
      timers: services.timers,
      log: services.log,
      readRenderSource: () => services.readRenderSource(clientId),
      requestRecovery: services.requestRecovery,
      detach: services.detach,
      onFirstFrame: () => {
        setFirstFrame(true);
        callbacks.current.onFirstFrame?.();
      },
      onPlaybackState: (state) => {
        if (state === 'waiting') setFirstFrame(false);
        callbacks.current.onPlaybackStateChange?.(state);
      },
      onContentRectChange: reportRect,
      onError: setError,
    });
    setFirstFrame(false);
    controller.mount(video);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(reportRect);
    observer?.observe(container);
    window.addEventListener('resize', reportRect);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', reportRect);
      controller.unmount();
      video.remove();
    };
  }, [clientId, services]);

  return (
    <div ref={box} style={{ ...containerStyle, ...props.style }} data-testid="orvel-teacher-share-receiver">
      {error ? (
        <div style={teacherShareErrorOverlayStyle}>
          <div style={iconStyle}>⚠</div>
          <div>{error}</div>
        </div>
      ) : !firstFrame ? (
        <div style={waitingOverlayStyle}>
          <div style={iconStyle}>🖥</div>
          <div>{t('screen.share.waitingForTeacherShare')}</div>
          <div style={captionStyle}>{t('screen.share.preparingTeacherShare')}</div>
        </div>
      ) : null}
    </div>
  );
}

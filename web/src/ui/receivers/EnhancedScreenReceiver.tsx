// `EnhancedScreenReceiver`: one stream record's picture (through the receiver gateway) with what the grid needs
// around it: the name tag, full screen on a double click or the "triggerFullscreen" event, the retry of a failed
// receiver and the 10 s first-frame watchdog. The container is moved out of the React root while full screen, so
// its presses are native listeners rather than React handlers.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { orvelGlobal } from '../../orvel/shell';
import { windowCommands } from '../../services/bridge/windowCommands';
import { recordMonitoringEvent } from '../../services/monitoring/monitoringLogger';
import type { ActiveStreamRecord } from '../../screenshare/manager/activeStreams';
import { FirstFrameWatchdog, receiverSessionKey } from '../../screenshare/receivers/firstFrameWatchdog';
import type { ContentRect } from '../../screenshare/receivers/layout';
import { ReceiverGateway } from './ReceiverGateway';
import { ReceiverFullscreen } from './receiverFullscreen';
import { useReceiverServices } from './receiverServices';
import { captionStyle, containerStyle, errorOverlayStyle } from './styles';

const LONG_PRESS_MS = 500;

export interface EnhancedScreenReceiverProps {
  stream: ActiveStreamRecord;
  containerStyle?: CSSProperties;
  showUserInfo?: boolean;
  authoritativeSource?: string | null;
  onFullscreenChange?(fullscreen: boolean): void;
  displayLabel?: string;
  onLongPress?(): void;
  isLiveMode?: boolean;
  onUserInteraction?(): void;
  onContentRectChange?(rect: ContentRect | null): void;
  onFirstFrameRendered?(clientId: string): void;
  networkMode?: string | null;
  /** A double click goes to the parent (the grid's own full-screen view) instead. */
  disableInternalFullscreen?: boolean;
  onDoubleClick?(): void;
}

type Retry = 'idle' | 'recovering' | 'failed';

export function EnhancedScreenReceiver(props: EnhancedScreenReceiverProps) {
  const { stream, showUserInfo = true, isLiveMode = false, disableInternalFullscreen = false } = props;
  const clientId = stream.clientId;
  const services = useReceiverServices();
  const { t } = useLocale();
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [fullscreen, setFullscreen] = useState(false);
  const [hint, setHint] = useState(false);
  const [failed, setFailed] = useState(false);
  const [retry, setRetry] = useState<Retry>('idle');
  const [epoch, setEpoch] = useState(0);
  const sessionKey = receiverSessionKey(stream, !!orvelGlobal());
  const networkMode = props.networkMode ?? stream.networkMode ?? null;
  const authoritativeSource = props.authoritativeSource ?? stream.authoritativeSource ?? null;

  const [watchdog] = useState(
    () =>
      new FirstFrameWatchdog({
        timers: services.timers,
        record: (id, warning) =>
          void recordMonitoringEvent(
            'warn',
            'EnhancedScreenReceiver',
            warning.code,
            `no first frame within ${warning.timeoutMs} ms`,
            undefined,
            { clientId: id, reason: warning.cause, extra: { ...warning } },
          ),
      }),
  );
  useEffect(() => () => watchdog.dispose(), [watchdog]);
  useEffect(() => {
    watchdog.watch({ clientId, stream: stream.stream, error: failed, networkMode, live: isLiveMode });
  }, [watchdog, clientId, stream.stream, failed, networkMode, isLiveMode]);

  // Full screen and the container's native presses. A layout effect, so that on unmount the container is back in
  // its place before React removes it.
  useLayoutEffect(() => {
    const container = box.current!;
    const controller = new ReceiverFullscreen(container, {
      clientId,
      timers: services.timers,
      setWindowFullscreen: (on) => windowCommands.setFullscreen(on),
      onChange: (on) => {
        setFullscreen(on);
        latest.current.onFullscreenChange?.(on);
      },
      onHint: setHint,
      log: services.log,
    });
    const detach = controller.attach(window);
    let hold: unknown = null;
    const endHold = () => {
      if (hold !== null) services.timers.clearTimeout(hold);
      hold = null;
    };
    const onDoubleClick = () => {
      latest.current.onUserInteraction?.();
      if (latest.current.disableInternalFullscreen) latest.current.onDoubleClick?.();
      else controller.toggle();
    };
    const onPointerDown = () => {
      latest.current.onUserInteraction?.();
      endHold();
      if (!latest.current.onLongPress) return;
      hold = services.timers.setTimeout(() => {
        hold = null;
        latest.current.onLongPress?.();
      }, LONG_PRESS_MS);
    };
    const onClick = (event: MouseEvent) => {
      if ((event.target as Element | null)?.closest?.('[data-receiver-retry]')) {
        event.stopPropagation();
        setRetry('recovering');
        try {
          services.studentStreams.requestVideoRecovery(clientId, 'user_retry');
          setFailed(false);
          setEpoch((n) => n + 1);
          setRetry('idle');
        } catch (error) {
          services.log.warn('[EnhancedScreenReceiver] retry failed:', error);
          setRetry('failed');
        }
      }
    };
    container.addEventListener('dblclick', onDoubleClick);
    container.addEventListener('pointerdown', onPointerDown);
    container.addEventListener('pointerup', endHold);
    container.addEventListener('pointerleave', endHold);
    container.addEventListener('click', onClick);
    return () => {
      endHold();
      container.removeEventListener('dblclick', onDoubleClick);
      container.removeEventListener('pointerdown', onPointerDown);
      container.removeEventListener('pointerup', endHold);
      container.removeEventListener('pointerleave', endHold);
      container.removeEventListener('click', onClick);
      detach();
      controller.dispose();
    };
  }, [clientId, services]);

  const label = props.displayLabel ?? stream.clientProfile?.userName ?? clientId;
  return (
    <div
      ref={box}
      data-testid={`enhanced-receiver-${clientId}`}
      data-session-key={sessionKey}
      data-fullscreen={fullscreen ? 'true' : 'false'}
      data-disable-internal-fullscreen={disableInternalFullscreen ? 'true' : 'false'}
      style={{ ...containerStyle, background: '#000', ...props.containerStyle }}
    >
      <ReceiverGateway
        key={`${sessionKey}:${epoch}`}
        clientId={clientId}
        authoritativeSource={authoritativeSource}
        liveMode={isLiveMode}
        runtimeSessionKey={stream.sessionId ?? null}
        contractSessionId={stream.contractSessionId ?? null}
        baselineAuthorityKey={stream.baselineAuthorityKey ?? null}
        activeLaneId={stream.activeLaneId ?? null}
        style={{ width: '100%', height: '100%' }}
        onContentRectChange={(rect) => latest.current.onContentRectChange?.(rect)}
        onFirstFrame={() => {
          watchdog.firstFrame();
          latest.current.onFirstFrameRendered?.(clientId);
        }}
        onErrorChange={setFailed}
      />
      {showUserInfo && (
        <span style={{ position: 'absolute', left: 6, bottom: 4, color: '#fff', pointerEvents: 'none' }}>{label}</span>
      )}
      {(failed || retry !== 'idle') && (
        <div style={{ ...errorOverlayStyle, top: 'auto', height: 'auto', background: 'transparent' }}>
          {retry === 'recovering' ? (
            <div style={captionStyle}>{t('screen.share.recovering')}</div>
          ) : (
            <button type="button" data-receiver-retry="true" data-testid={`receiver-retry-${clientId}`}>
              {t('screen.share.errorOverlay.retryButton')}
            </button>
          )}
          {retry === 'failed' && <div style={captionStyle}>{t('errors.screenShare.retryFailed')}</div>}
        </div>
      )}
      {hint && (
        <div
          data-testid={`fullscreen-hint-${clientId}`}
          style={{
            position: 'absolute',
            top: 24,
            left: '50%',
            transform: 'translateX(-50%)',
            padding: '8px 16px',
            borderRadius: 8,
            color: '#fff',
            background: 'rgba(0,0,0,0.7)',
            pointerEvents: 'none',
          }}
        >
          {t('fullscreen.hint.desktop')}
        </div>
      )}
    </div>
  );
}

// The receiver gateway: the teacher-share receiver when that client's teacher-share render source is renderable,
// else the student-stream receiver. Unchanged inputs render nothing new.
import { memo, useCallback, useSyncExternalStore } from 'react';
import { OrvelScreenShareReceiver, type ReceiverProps } from './OrvelScreenShareReceiver';
import { OrvelTeacherShareReceiver } from './OrvelTeacherShareReceiver';
import { useReceiverServices } from './receiverServices';

function Gateway(props: ReceiverProps) {
  const services = useReceiverServices();
  const { clientId } = props;
  const subscribe = useCallback(
    (listener: () => void) => services.subscribeRenderSource(clientId, listener),
    [services, clientId],
  );
  const renderable = useSyncExternalStore(subscribe, () => services.readRenderSource(clientId).renderable);
  if (renderable) {
    return (
      <OrvelTeacherShareReceiver
        clientId={clientId}
        style={props.style}
        objectFit="contain"
        onContentRectChange={props.onContentRectChange}
        onFirstFrame={props.onFirstFrame}
      />
    );
  }
  return <OrvelScreenShareReceiver {...props} />;
}

export const ReceiverGateway = memo(Gateway);

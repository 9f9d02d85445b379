// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../../screenshare/teacher-share/shareStateMachine';
import { EnhancedScreenReceiver, type EnhancedScreenReceiverProps } from './EnhancedScreenReceiver';
import { createReceiverServices, idleStudentStreamSources, ReceiverServicesContext } from './receiverServices';

Object.defineProperty(HTMLMediaElement.prototype, 'play', { configurable: true, value: () => Promise.resolve() });
Object.defineProperty(HTMLMediaElement.prototype, 'pause', { configurable: true, value: () => undefined });

afterEach(cleanup);

function mount(props: Partial<EnhancedScreenReceiverProps> = {}) {
  const timers = new FakeTimers();
  const records = new TeacherShareStateMachine(undefined, timers.now);
  const services = createReceiverServices({
    stores: records.stores,
    requestRecovery: async () => ({ ok: false }) as never,
    studentStreams: idleStudentStreamSources(),
    timers,
  });
  const tree = (show: boolean) => (
    <ReceiverServicesContext.Provider value={services}>
      <ul data-testid="grid">
        <li>before</li>
        {show && (
          <li data-testid="cell">
            <EnhancedScreenReceiver stream={{ clientId: 's1', networkMode: 'webrtc_p2p' }} {...props} />
          </li>
        )}
        <li>after</li>
      </ul>
    </ReceiverServicesContext.Provider>
  );
  const view = render(tree(true));
  return { view, timers, tree };
}

describe('EnhancedScreenReceiver', () => {
  it('a double click takes it full screen over the window; unmounting there puts it back without breaking the page', () => {
    const onFullscreenChange = vi.fn();
    const { view, timers, tree } = mount({ onFullscreenChange });
    const receiver = view.getByTestId('enhanced-receiver-s1');
    expect(receiver.dataset.sessionKey).toBe('s1');
    fireEvent.doubleClick(receiver);
    expect(receiver.dataset.fullscreen).toBe('true');
    expect(receiver.parentNode).toBe(document.body);
    expect(onFullscreenChange).toHaveBeenLastCalledWith(true);
    act(() => timers.advance(100));
    expect(view.getByTestId('fullscreen-hint-s1').textContent).toBeTruthy();
    // The tile goes away while its receiver is full screen: the container returns first, so React removes it cleanly.
    view.rerender(tree(false));
    expect(document.body.querySelector('[data-testid="enhanced-receiver-s1"]')).toBeNull();
    expect(view.getByTestId('grid').children).toHaveLength(2);
    expect(onFullscreenChange).toHaveBeenLastCalledWith(false);
  });

  it('with internal full screen disabled a double click goes to the parent', () => {
    const onDoubleClick = vi.fn();
    const { view } = mount({ disableInternalFullscreen: true, onDoubleClick });
    const receiver = view.getByTestId('enhanced-receiver-s1');
    fireEvent.doubleClick(receiver);
    expect(onDoubleClick).toHaveBeenCalledTimes(1);
    expect(receiver.dataset.fullscreen).toBe('false');
    expect(receiver.parentNode).toBe(view.getByTestId('cell'));
  });

  it('a long press reaches the parent after 500 ms, a short one does not', () => {
    const onLongPress = vi.fn();
    const { view, timers } = mount({ onLongPress });
    const receiver = view.getByTestId('enhanced-receiver-s1');
    fireEvent.pointerDown(receiver);
    act(() => timers.advance(300));
    fireEvent.pointerUp(receiver);
    act(() => timers.advance(1_000));
    expect(onLongPress).not.toHaveBeenCalled();
    fireEvent.pointerDown(receiver);
    act(() => timers.advance(500));
    expect(onLongPress).toHaveBeenCalledTimes(1);
  });
});

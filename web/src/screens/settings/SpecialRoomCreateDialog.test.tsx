import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { type SpecialRoomTarget } from '../../services/specialRoom';
import { SpecialRoomCreateError } from '../../services/specialRoom/errors';
import { SpecialRoomCreateDialog } from './SpecialRoomCreateDialog';

afterEach(cleanup);

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const target = { id: '5', name: '과학실' } as SpecialRoomTarget;

function open(create: (name: string) => Promise<{ target: SpecialRoomTarget; pin: string }>) {
  const onClose = vi.fn();
  const service = { create: vi.fn(create) };
  const view = render(
    <HalvThemeProvider store={memory()}>
      <SpecialRoomCreateDialog visible onClose={onClose} service={service} />
    </HalvThemeProvider>,
  );
  const submit = async (name: string) => {
    fireEvent.change(view.getByTestId('special-room-create-name'), { target: { value: name } });
    await act(async () => void fireEvent.click(view.getByTestId('special-room-create-submit')));
  };
  return { view, onClose, service, submit };
}

describe('special-room account creation', () => {
  it('focuses the name, sends it, shows the PIN and closes only through its confirm button', async () => {
    const { view, onClose, service, submit } = open(async () => ({ target, pin: 'K3M9Q2X7AB' }));
    const name = view.getByTestId('special-room-create-name') as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    expect(name.maxLength).toBe(100);
    fireEvent.change(name, { target: { value: '   ' } });
    expect((view.getByTestId('special-room-create-submit') as HTMLButtonElement).disabled).toBe(true);
    await submit(' 과학실 ');
    expect(service.create).toHaveBeenCalledWith(' 과학실 ');
    expect(view.getByTestId('special-room-created-name').textContent).toBe('과학실');
    expect(view.getByTestId('special-room-created-pin').textContent).toBe('K3M9Q2X7AB');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(view.getByTestId('special-room-created-pin')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(view.getByTestId('special-room-created-confirm'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(view.queryByTestId('special-room-created-pin')).toBeNull();
    expect((view.getByTestId('special-room-create-name') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['display_name_conflict', 'nameConflict'],
    ['no_school_assigned', 'noSchool'],
    ['invalid_response', 'generic'],
  ])('shows the message of %s and keeps the form', async (code, message) => {
    const { view, submit } = open(async () => Promise.reject(new SpecialRoomCreateError(code)));
    await submit('과학실');
    expect(view.getByTestId('special-room-create-error').textContent).toBe(
      `settings.specialRoomCreate.error.${message}`,
    );
    expect(view.queryByTestId('special-room-created-pin')).toBeNull();
  });
});

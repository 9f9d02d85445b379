import { describe, expect, it, vi } from 'vitest';
import { QuizCaptureGuard } from './captureGuard';

function setup(native: boolean, protect: (enabled: boolean) => Promise<boolean>) {
  const calls: string[] = [];
  const log = { error: vi.fn(), warn: vi.fn() };
  const guard = new QuizCaptureGuard({
    nativeCapture: async () => native,
    setProtection: async (enabled) => {
      calls.push(enabled ? 'protect' : 'release');
      return protect(enabled);
    },
    notifyFailure: () => calls.push('notify'),
    log,
  });
  const editor = { show: () => calls.push('show'), close: () => calls.push('close') };
  return { guard, calls, log, editor };
}

describe('QuizCaptureGuard', () => {
  it('shows the editor only after the protection holds, and releases it on close', async () => {
    const { guard, calls, editor } = setup(true, async () => true);
    expect(await guard.open(editor.show, editor.close)).toBe(true);
    await guard.release();
    await guard.release();
    expect(calls).toEqual(['protect', 'show', 'release']);
  });

  it.each([
    ['a thrown error', () => Promise.reject(new Error('no window')), 1],
    ['a protection that does not hold', () => Promise.resolve(false), 0],
  ])('on %s releases again, closes the editor and says so', async (_name, fail, errors) => {
    const { guard, calls, log, editor } = setup(true, (enabled) => (enabled ? fail() : Promise.resolve(true)));
    expect(await guard.open(editor.show, editor.close)).toBe(false);
    expect(calls).toEqual(['protect', 'release', 'close', 'notify']);
    expect(log.error).toHaveBeenCalledTimes(errors);
    if (errors) expect(log.error.mock.calls[0][0]).toBe('[QuizCaptureGuard] Failed to protect quiz editor:');
  });

  it('logs a failed release', async () => {
    const { guard, log, editor } = setup(true, async (enabled) => enabled);
    await guard.open(editor.show, editor.close);
    await guard.release();
    expect(log.warn).toHaveBeenCalledWith('[QuizCaptureGuard] Failed to release capture protection');
  });

  it('shows the editor at once without native capture', async () => {
    const { guard, calls, editor } = setup(false, async () => true);
    await guard.open(editor.show, editor.close);
    await guard.release();
    expect(calls).toEqual(['show']);
  });

  it('runs a close and a quick reopen in order on one chain', async () => {
    let release: (value: boolean) => void = () => undefined;
    const { guard, calls, editor } = setup(true, (enabled) =>
      enabled ? Promise.resolve(true) : new Promise((resolve) => (release = resolve)),
    );
    await guard.open(editor.show, editor.close);
    const closing = guard.release();
    const reopening = guard.open(editor.show, editor.close);
    await Promise.resolve();
    expect(calls).toEqual(['protect', 'show', 'release']);
    release(true);
    await closing;
    await reopening;
    expect(calls).toEqual(['protect', 'show', 'release', 'protect', 'show']);
  });
});

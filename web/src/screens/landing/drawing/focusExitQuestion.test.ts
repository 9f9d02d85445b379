import { describe, expect, it, vi } from 'vitest';
import type { ExitAnswer } from '../../../services/overlays/fullscreenExit';
import { createFocusExitQuestion } from './focusExitQuestion';

function setup(answers: ExitAnswer[], drawing = true) {
  const stopDrawing = vi.fn();
  const ask = vi.fn(async (_question: unknown, _signal: AbortSignal) => answers.shift()!);
  const question = createFocusExitQuestion({
    isDrawingWith: () => drawing,
    stopDrawing,
    ask,
    t: (key) => key,
    log: { warn: vi.fn() },
  });
  return { question, stopDrawing, ask };
}

describe('the focused view exit question', () => {
  it('leaves at once when not drawing on the student', async () => {
    const { question, ask } = setup([], false);
    const close = vi.fn();
    await question.leave('s1', close);
    expect(close).toHaveBeenCalled();
    expect(ask).not.toHaveBeenCalled();
  });

  it('cancel stays; leave stops the drawing; "don\'t show again" skips the question until the class changes', async () => {
    const { question, ask, stopDrawing } = setup([
      { confirmed: false, dontShowAgain: false },
      { confirmed: true, dontShowAgain: true },
      { confirmed: true, dontShowAgain: false },
    ]);
    const close = vi.fn();
    await question.leave('s1', close);
    expect(close).not.toHaveBeenCalled();
    expect(ask.mock.calls[0][0]).toEqual({
      title: 'drawing.fullscreenExit.title',
      message: 'drawing.fullscreenExit.message',
      checkboxLabel: 'drawing.fullscreenExit.dontShowAgain',
      cancelText: 'common.cancel',
      confirmText: 'common.leave',
    });
    await question.leave('s1', close);
    expect(stopDrawing).toHaveBeenCalledWith('s1');
    expect(close).toHaveBeenCalledTimes(1);
    await question.leave('s1', close);
    expect(ask).toHaveBeenCalledTimes(2);
    expect(close).toHaveBeenCalledTimes(2);
    question.reset();
    await question.leave('s1', close);
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it('a class change withdraws the open question and nothing is left', async () => {
    let settle: (answer: ExitAnswer) => void = () => undefined;
    const stopDrawing = vi.fn();
    let signal: AbortSignal | null = null;
    const question = createFocusExitQuestion({
      isDrawingWith: () => true,
      stopDrawing,
      ask: (_q, s) => {
        signal = s;
        return new Promise((resolve) => (settle = resolve));
      },
      t: (key) => key,
      log: { warn: vi.fn() },
    });
    const close = vi.fn();
    const leaving = question.leave('s1', close);
    question.reset();
    expect(signal!.aborted).toBe(true);
    settle({ confirmed: true, dontShowAgain: true });
    await leaving;
    expect(close).not.toHaveBeenCalled();
    expect(stopDrawing).not.toHaveBeenCalled();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../../testing/fakeTimers';
import { CLIPBOARD_POLL_MS, createClipboardWatch, isWebLink } from './clipboardLinks';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('the clipboard link suggestion', () => {
  it.each([
    ['https://school.example/page', true],
    ['school.example', true],
    ['192.168.0.2:8080', true],
    ['just some words', false],
    ['javascript:alert(1)', false],
    ['https://a.example and more', false],
  ])('%j is a web link: %s', (text, expected) => {
    expect(isWebLink(text)).toBe(expected);
  });

  it('offers a new link every 2 s, not an accepted one again (normalised), nor a dismissed text', async () => {
    const timers = new FakeTimers();
    let clipboard = 'https://School.example/a/';
    const onSuggest = vi.fn();
    const watch = createClipboardWatch({ read: async () => clipboard, timers, onSuggest });
    watch.start();
    const tick = async () => {
      timers.advance(CLIPBOARD_POLL_MS);
      await flush();
    };
    await tick();
    expect(onSuggest).toHaveBeenLastCalledWith('https://School.example/a/');
    watch.accept('https://School.example/a/');
    clipboard = 'school.example/a';
    await tick();
    expect(onSuggest).toHaveBeenCalledTimes(1);
    clipboard = 'https://other.example';
    await tick();
    expect(onSuggest).toHaveBeenCalledTimes(2);
    watch.dismiss('https://other.example');
    clipboard = 'words';
    await tick();
    clipboard = 'https://other.example';
    await tick();
    expect(onSuggest).toHaveBeenCalledTimes(2);
    clipboard = 'https://third.example';
    await tick();
    expect(onSuggest).toHaveBeenCalledTimes(3);
    watch.dismiss('https://third.example', true);
    clipboard = 'https://fourth.example';
    await tick();
    expect(onSuggest).toHaveBeenCalledTimes(3);
    watch.stop();
    expect(timers.count()).toBe(0);
  });
});

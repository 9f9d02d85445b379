// Keyboard blocking in the whole application: the page enables and disables input blocking through the native
// bridge while xdotool types at a small X client that counts the keys it receives. Needs TOVANTA_EXE,
// TOVANTA_KEY_COUNTER (the counting client), TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { AppInstance, poll } from './driver.mjs';
import { keyboardHelpersOf } from './keyboardHelpers.mjs';

const exe = process.env.TOVANTA_EXE;
const counterExe = process.env.TOVANTA_KEY_COUNTER;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && counterExe && work, 'TOVANTA_EXE, TOVANTA_KEY_COUNTER and TOVANTA_E2E_WORK must be set');

const run = promisify(execFile);
const type = (keys) => run('xdotool', ['key', keys]);

// The counting client: its key presses by keysym ("0x61" is a).
class KeyCounter {
  constructor() {
    this.child = spawn(counterExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.presses = [];
    this.lines = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      if (line.startsWith('press ')) this.presses.push(line.slice(6));
    });
  }
  count(keysym) {
    return this.presses.filter((k) => k === keysym).length;
  }
  async focus() {
    const before = this.lines.filter((l) => l === 'focused').length;
    this.child.stdin.write('focus\n');
    await poll('the counter to take the focus', () => this.lines.filter((l) => l === 'focused').length > before, 10_000);
  }
  // Types b and waits for it: what was typed earlier has arrived by then, or never will.
  async settle() {
    const before = this.count('0x62');
    await type('b');
    await poll('the marker key', () => this.count('0x62') > before, 10_000);
  }
  stop() {
    this.child.kill();
  }
}

describe('keyboard blocking', () => {
  let instance;
  let page;
  let counter;
  const invoke = (command, args) =>
    page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke(${JSON.stringify(command)}, ${JSON.stringify(args ?? {})})`);

  before(async () => {
    instance = await AppInstance.start(exe, join(work, 'keyboard'));
    page = await instance.page();
    counter = new KeyCounter();
    await poll('the counting client', () => counter.lines.includes('ready'), 10_000);
  });

  after(async () => {
    counter?.stop();
    page?.close();
    await instance?.stop();
  });

  // Keys typed while blocked never reach the client; after the release they do again.
  async function blockedThenReleased(block) {
    await counter.focus();
    const a = counter.count('0x61');
    const c = counter.count('0x63');
    await type('a');
    await counter.settle();
    assert.equal(counter.count('0x61'), a + 1, 'keys arrive before the block');

    const stoppedBefore = instance.log().split('[InputBlocker] Focus thread stopped').length;
    await block();
    assert.equal(keyboardHelpersOf(instance.child.pid).length, 1, 'one helper runs');
    await counter.focus();
    await type('a');
    await type('ctrl+c');
    await type('b');

    assert.equal(await invoke('input_blocker_disable'), null);
    assert.deepEqual(keyboardHelpersOf(instance.child.pid), [], 'no helper is left');
    await poll(
      'the focus thread to stop',
      () => instance.log().split('[InputBlocker] Focus thread stopped').length > stoppedBefore,
      10_000,
    );
    await counter.focus();
    const b = counter.count('0x62');
    await counter.settle();
    assert.equal(counter.count('0x62'), b + 1, 'only the marker typed after the release');
    assert.equal(counter.count('0x61'), a + 1, 'a was swallowed');
    assert.equal(counter.count('0x63'), c, 'ctrl+c was swallowed');
    await type('a');
    await counter.settle();
    assert.equal(counter.count('0x61'), a + 2, 'keys arrive after the release');
    assert.equal(await invoke('input_blocker_is_blocked'), false);
  }

  test('enable with the keyboard swallows keys; disable releases them', async () => {
    await blockedThenReleased(async () => {
      const args = { blockTouch: false, blockMouse: false, blockKeyboard: true, focusMode: false, lockScreen: false };
      assert.equal(await invoke('input_blocker_enable', args), null);
      assert.equal(await invoke('input_blocker_is_blocked'), true);
    });
  });

  test('the focus indicator, then an update with the keyboard, then disable', async () => {
    await blockedThenReleased(async () => {
      assert.equal(await invoke('input_blocker_show_focus_indicator', { label: 'Focus' }), null);
      assert.equal(await invoke('input_blocker_update_options', { blockKeyboard: true }), null);
      assert.equal(await invoke('input_blocker_is_blocked'), false);
    });
    assert.match(instance.log(), /\[InputBlocker\] Input blocking disabled/);
  });
});

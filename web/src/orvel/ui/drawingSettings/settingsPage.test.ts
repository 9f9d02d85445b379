// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { pageBridge } from '../pageBridge';
import { eraserPositionOf, eraserSizeAt, eraserSizeFromText, mountDrawingSettings } from './settingsPage';

let fake: FakeOrvel;
let arcs: number[];

function mount(query: string) {
  window.history.replaceState({}, '', `/src/orvel/ui/drawingSettings.html?${query}`);
  document.body.innerHTML = '<div id="root"></div>';
  return mountDrawingSettings(document, pageBridge());
}

const updates = () => fake.emitted.filter((e) => e.name === 'drawing:settingsUpdate').map((e) => e.payload);
const names = () => fake.emitted.map((e) => e.name);
const $ = <T extends HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
const active = () =>
  [...document.querySelectorAll<HTMLElement>('.swatch.active, .custom.active')].map((e) => e.className);
const closes = () => fake.windowOperations.filter((o) => o.operation === 'close').length;

beforeEach(() => {
  fake = installFakeOrvel({ label: 'drawingSettings' });
  localStorage.clear();
  arcs = [];
  // The preview's drawing is recorded as far as the eraser's disc goes.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () =>
      new Proxy(
        { arc: (_x: number, _y: number, radius: number) => arcs.push(radius) },
        { get: (target, key) => (key in target ? target[key as 'arc'] : () => undefined), set: () => true },
      ) as unknown as CanvasRenderingContext2D,
  );
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('eraser sizes', () => {
  it.each([
    [0, 5],
    [50, 50],
    [60, 70],
    [75, 100],
    [90, 160],
    [100, 200],
  ])('slider %i is %i px and back', (position, size) => {
    expect(eraserSizeAt(position)).toBe(size);
    expect(eraserPositionOf(size)).toBe(position);
  });

  it.each([
    ['abc', 20],
    ['', 20],
    ['3', 5],
    ['250', 200],
    ['42.4', 42],
  ])('the size field makes %j into %i', (text, size) => expect(eraserSizeFromText(text)).toBe(size));

  it('the field and the slider follow each other, send the whole record, and Enter leaves the field', () => {
    mount('tool=eraser&thickness=100');
    const field = $<HTMLInputElement>('.thickness input[type="number"]');
    const slider = $<HTMLInputElement>('.thickness input[type="range"]');
    expect(slider.value).toBe('75');
    field.value = 'wide';
    field.dispatchEvent(new Event('change'));
    expect(updates().at(-1)).toEqual({
      tool: 'eraser',
      color: '#000000',
      thickness: 20,
      isHighlighter: false,
      isEraser: true,
      isImageTool: false,
    });
    expect(slider.value).toBe(String(eraserPositionOf(20)));
    slider.value = '90';
    slider.dispatchEvent(new Event('input'));
    expect(field.value).toBe('160');
    expect(arcs.at(-1)).toBe(80);
    field.focus();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(document.activeElement).not.toBe(field);
  });
});

describe('settings page', () => {
  it('starts from the address with English defaults, and takes later settings from the manager', () => {
    mount('tool=highlighter');
    expect($('.title').textContent).toBe('Highlighter Settings');
    expect([...document.querySelectorAll('.label')].map((l) => l.textContent)).toEqual([
      'Color',
      'Thickness',
      'Preview',
    ]);
    expect($<HTMLInputElement>('.thickness input').min).toBe('10');
    expect($<HTMLInputElement>('.thickness input').value).toBe('20');
    expect(active()).toEqual(['swatch active']);
    expect($<HTMLElement>('.swatch.active').dataset.color).toBe('#FFFF00');
    expect($('.custom').getAttribute('title')).toBe('Right-click to change');
    expect(document.querySelector('.clear-all')).toBeNull();

    fake.fireEvent('drawing:initSettings', { tool: 'pen', color: '#0000ff', thickness: 7 });
    expect($('.title').textContent).toBe('Pen Settings');
    expect($<HTMLElement>('.swatch.active').dataset.color).toBe('#0000FF');
    expect($<HTMLInputElement>('.thickness input').value).toBe('7');
    expect(updates()).toEqual([]);
  });

  it('sends the whole record on every change', () => {
    const page = mount('tool=pen&color=%23000000&thickness=3&penTitle=P');
    expect($('.title').textContent).toBe('P');
    $<HTMLElement>('.swatch[data-color="#FF0000"]').click();
    const slider = $<HTMLInputElement>('.thickness input');
    slider.value = '12';
    slider.dispatchEvent(new Event('input'));
    const pen = { tool: 'pen', isHighlighter: false, isEraser: false, isImageTool: false };
    expect(updates()).toEqual([
      { ...pen, color: '#FF0000', thickness: 3 },
      { ...pen, color: '#FF0000', thickness: 12 },
    ]);
    expect(page.record()).toEqual({ ...pen, color: '#FF0000', thickness: 12 });
  });

  it('keeps one custom colour per tool: empty opens the picker, a pick is kept, selected and alone highlighted', () => {
    mount('tool=pen');
    const picked = vi.spyOn(HTMLInputElement.prototype, 'click');
    $('.custom').click();
    expect(picked).toHaveBeenCalledTimes(1);
    expect(updates()).toEqual([]);
    const picker = $<HTMLInputElement>('.picker');
    picker.value = '#123456';
    picker.dispatchEvent(new Event('change'));
    expect(localStorage.getItem('customColor_pen')).toBe('#123456');
    expect(updates().at(-1)).toMatchObject({ color: '#123456' });
    expect(active()).toEqual(['custom filled active']);

    mount('tool=highlighter');
    expect($('.custom').classList.contains('filled')).toBe(false);
    mount('tool=pen&color=%23FF0000');
    expect(active()).toEqual(['swatch active']);
    $('.custom').click();
    expect(picked).toHaveBeenCalledTimes(1);
    expect(updates().at(-1)).toMatchObject({ tool: 'pen', color: '#123456' });
    $('.custom').dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }));
    expect(picked).toHaveBeenCalledTimes(2);
  });

  it('clear all sends the clear, then closes: settingsClosed first', async () => {
    mount('tool=eraser&clearAllText=Wipe');
    expect($('.clear-all').textContent).toBe('Wipe');
    expect(document.querySelector('.swatch, .custom')).toBeNull();
    $('.clear-all').click();
    await vi.waitFor(() => expect(closes()).toBe(1));
    expect(names()).toEqual(['drawing:clear', 'drawing:settingsClosed']);
  });

  it.each([
    ['the close button', () => $('.close').click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ])('%s says the window is closing, then closes it', async (_how, act) => {
    mount('tool=pen');
    act();
    await vi.waitFor(() => expect(closes()).toBe(1));
    expect(names()).toEqual(['drawing:settingsClosed']);
  });
});

import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { CloseIcon, MaximizeIcon, MinimizeIcon, PlusIcon, RestoreIcon } from './WindowControlIcons';

afterEach(cleanup);

it.each([
  ['minimize', MinimizeIcon, '0 0 10 10'],
  ['maximize', MaximizeIcon, '0 0 10 10'],
  ['restore', RestoreIcon, '0 0 10 10'],
  ['close', CloseIcon, '0 0 10 10'],
  ['plus', PlusIcon, '0 0 12 12'],
])('the %s glyph: its box, 1.2 px round strokes in the given colour', (name, Glyph, box) => {
  const { container } = render(<Glyph color="#616161" />);
  const svg = container.querySelector('svg')!;
  expect(svg.dataset.testid).toBe(`window-icon-${name}`);
  expect(svg.getAttribute('viewBox')).toBe(box);
  expect([svg.getAttribute('stroke-width'), svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke')]).toEqual([
    '1.2',
    'round',
    '#616161',
  ]);
});

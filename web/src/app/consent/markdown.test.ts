// The legal documents' Markdown: nothing in a document makes the application page run code or fetch from elsewhere.
import { expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

it.each([
  ['![tracker](https://elsewhere.test/pixel.png)', '<p>tracker</p>'],
  ['![<b>x</b>](http://elsewhere.test/a.png "t")', '<p>&lt;b&gt;x&lt;/b&gt;</p>'],
  ['[![logo](https://elsewhere.test/l.png)](https://site.test)', '<a href="https://site.test"'],
  ['<img src="https://elsewhere.test/p.png">', '&lt;img'],
])('renders %s without a remote image', (source, expected) => {
  const html = renderMarkdown(source);
  expect(html).toContain(expected);
  expect(html).not.toMatch(/<img/i);
});

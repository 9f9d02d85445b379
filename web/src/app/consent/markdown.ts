// Markdown of the legal documents, rendered for the application's own page. That page holds the native bridge, so
// raw HTML in a document is shown as text, never run, and only http(s) links survive; the viewer opens them outside
// the page.
import MarkdownIt from 'markdown-it';

const renderer = new MarkdownIt({ html: false, linkify: false, typographer: false });
renderer.validateLink = (url: string) => /^https?:\/\//i.test(url.trim());

const defaultLinkOpen =
  renderer.renderer.rules.link_open ??
  ((tokens, index, options, _env, self) => self.renderToken(tokens, index, options));
renderer.renderer.rules.link_open = (tokens, index, options, env, self) => {
  tokens[index].attrSet('rel', 'noopener noreferrer');
  tokens[index].attrSet('target', '_blank');
  return defaultLinkOpen(tokens, index, options, env, self);
};

// A remote image would be fetched by the application's own page (telling a third party who reads the document):
// an image shows as its alternative text.
renderer.renderer.rules.image = (tokens, index) => renderer.utils.escapeHtml(tokens[index].content);

export function renderMarkdown(source: string): string {
  return renderer.render(source);
}

export function isExternalLink(href: string | null | undefined): href is string {
  return !!href && /^https?:\/\//i.test(href);
}

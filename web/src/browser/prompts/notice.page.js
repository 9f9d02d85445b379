// Runs inside a visited page: a short notice card in a closed shadow root, so that the page's styles and scripts
// do not reach it. Texts are set as plain text. It removes itself after a few seconds or when closed.
/* global window, document, console, setTimeout */
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the builder calls it with its arguments
(function (texts, theme, forceShake, lifetimeMs) {
  'use strict';
  var ID = '__orvel_browser_notice_host';
  try {
    var old = document.getElementById(ID);
    if (old) old.remove();
    var host = document.createElement('div');
    host.id = ID;
    host.style.cssText =
      'all:initial;position:fixed;left:50%;bottom:80px;transform:translateX(-50%);' +
      'width:min(420px, calc(100vw - 32px));z-index:2147483647;pointer-events:none;';
    var root = host.attachShadow({ mode: 'closed' });
    var reduce = !forceShake && window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    var style = document.createElement('style');
    style.textContent =
      '@keyframes halvornNoticeShake{0%{transform:translateY(8px) scale(.98);opacity:0}' +
      '20%{transform:translateX(-6px);opacity:1}35%{transform:translateX(5px)}50%{transform:translateX(-4px)}' +
      '65%{transform:translateX(3px)}80%{transform:translateX(-1px)}100%{transform:translateX(0)}}' +
      '.card{box-sizing:border-box;pointer-events:auto;display:flex;gap:12px;align-items:flex-start;padding:14px 16px;' +
      'border-radius:14px;font-family:system-ui,sans-serif;line-height:1.4;box-shadow:0 8px 32px rgba(0,0,0,.25);' +
      (reduce ? '' : 'animation:halvornNoticeShake 400ms ease-out;') +
      '}' +
      '.title{font-size:15px;font-weight:700}.message{font-size:13px;margin-top:2px;white-space:pre-wrap;word-break:break-word}' +
      '.close{all:initial;cursor:pointer;font-size:18px;line-height:1;padding:2px 6px;font-family:inherit}';
    var card = document.createElement('div');
    card.className = 'card';
    card.style.background = theme.surface;
    card.style.border = '1px solid ' + theme.border;
    card.style.color = theme.textPrimary;
    var icon = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    icon.setAttribute('width', '20');
    icon.setAttribute('height', '20');
    icon.setAttribute('viewBox', '0 0 24 24');
    icon.setAttribute('fill', 'none');
    icon.setAttribute('stroke', theme.primary);
    icon.setAttribute('stroke-width', '2');
    var rect = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
    rect.setAttribute('x', '5');
    rect.setAttribute('y', '11');
    rect.setAttribute('width', '14');
    rect.setAttribute('height', '10');
    rect.setAttribute('rx', '2');
    var shackle = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    shackle.setAttribute('d', 'M8 11V7a4 4 0 0 1 8 0v4');
    icon.appendChild(rect);
    icon.appendChild(shackle);
    var body = document.createElement('div');
    body.style.cssText = 'flex:1;min-width:0';
    var title = document.createElement('div');
    title.className = 'title';
    title.textContent = texts.title;
    var message = document.createElement('div');
    message.className = 'message';
    message.style.color = theme.textSecondary;
    message.textContent = texts.message;
    var close = document.createElement('button');
    close.className = 'close';
    close.type = 'button';
    close.textContent = '\u00d7';
    close.setAttribute('aria-label', texts.close);
    close.style.color = theme.textSecondary;
    close.addEventListener('click', function () {
      host.remove();
    });
    body.appendChild(title);
    body.appendChild(message);
    card.appendChild(icon);
    card.appendChild(body);
    card.appendChild(close);
    root.appendChild(style);
    root.appendChild(card);
    (document.body || document.documentElement).appendChild(host);
    setTimeout(function () {
      host.remove();
    }, lifetimeMs);
  } catch (error) {
    console.error('[OrvelNotice]', error);
  }
});

// Runs inside a visited page: links that want a new tab (Ctrl/Meta or middle clicks, target "_blank",
// window.open) become one request to the application, carried in the page's own fragment, which the tab service
// polls. The back and forward mouse buttons become navigation commands that the native side turns into history
// steps. Installs once per document.
/* global window, document, console, setTimeout, URL */
(function () {
  'use strict';
  var TAG = '[OrvelNewTab]';
  if (window.__orvelNewTabHandlersInstalled) return true;
  window.__orvelNewTabHandlersInstalled = true;

  var MARKER = '__ORVEL_NEWTAB__';
  var lastUrl = '';
  var lastAt = 0;
  var lastMiddleHref = '';
  var lastMiddleAt = 0;

  function absolute(url) {
    if (/^https?:\/\//i.test(url)) return url;
    try {
      return new URL(url, window.location.href).href;
    } catch {
      return null;
    }
  }

  function request(raw) {
    var url = raw == null ? '' : String(raw).trim();
    if (url === '' || url === 'about:blank' || /^javascript:/i.test(url)) return;
    var now = Date.now();
    if (url === lastUrl && now - lastAt < 3000) return;
    lastUrl = url;
    lastAt = now;
    var target = absolute(url);
    if (!target) {
      console.warn(TAG, 'Cannot resolve', url);
      return;
    }
    var previous = window.location.hash;
    window.location.hash = MARKER + encodeURIComponent(target);
    setTimeout(function () {
      if (window.location.hash.indexOf(MARKER) !== -1) window.location.hash = previous || '';
    }, 500);
  }

  function linkOf(node) {
    for (var i = 0; node && i <= 10; i += 1, node = node.parentElement) {
      if (node.tagName === 'A' && node.getAttribute('href')) return node;
    }
    return null;
  }

  function cancel(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  document.addEventListener(
    'click',
    function (e) {
      var link = linkOf(e.target);
      if (!link) return;
      if (e.ctrlKey || e.metaKey || (link.getAttribute('target') || '').toLowerCase() === '_blank') {
        cancel(e);
        request(link.href);
      }
    },
    true,
  );

  document.addEventListener(
    'auxclick',
    function (e) {
      if (e.button !== 1) return;
      var link = linkOf(e.target);
      if (!link) return;
      cancel(e);
      var now = Date.now();
      var again = link.href === lastMiddleHref && now - lastMiddleAt < 300;
      lastMiddleHref = link.href;
      lastMiddleAt = now;
      if (!again) request(link.href);
    },
    true,
  );

  document.addEventListener(
    'mouseup',
    function (e) {
      if (e.button !== 3 && e.button !== 4) return;
      cancel(e);
      window.location.href = 'halvorn-nav://' + encodeURIComponent(e.button === 3 ? 'back' : 'forward');
    },
    true,
  );

  window.open = function (url) {
    if (url != null && String(url) !== '') request(url);
    return null;
  };
  console.log(TAG, 'installed');
  return true;
})();

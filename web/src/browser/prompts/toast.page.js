// Runs inside a visited page: the save or sign-in offer card. It carries no secret; either button removes the card
// and answers through the page message channel. The card stays until answered.
/* global window, document, console */
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the builder calls it with its arguments
(function (channel, toastType, texts, theme) {
  'use strict';
  var TAG = '[OrvelToast]';
  var ID = '__orvel_autologin_toast';
  try {
    var old = document.getElementById(ID);
    if (old) old.remove();

    var policy = null;
    if (window.trustedTypes && typeof window.trustedTypes.createPolicy === 'function') {
      policy = window.__orvelAutologinToastPolicy || null;
      if (!policy) {
        try {
          policy = window.trustedTypes.createPolicy('orvel-autologin-toast', {
            createHTML: function (s) {
              return s;
            },
          });
          window.__orvelAutologinToastPolicy = policy;
        } catch {
          policy = null;
        }
      }
    }
    var setMarkup = function (element, markup) {
      element.innerHTML = policy ? policy.createHTML(markup) : markup;
    };

    var icon =
      toastType === 'save'
        ? '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"><rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>'
        : '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"><circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l3 3"/></svg>';

    var card = document.createElement('div');
    card.id = ID;
    card.style.cssText =
      'position:fixed;left:50%;bottom:80px;transform:translateX(-50%);z-index:2147483647;width:400px;max-width:90%;' +
      'box-sizing:border-box;padding:16px;border-radius:14px;display:flex;gap:12px;align-items:flex-start;' +
      'font-family:system-ui,sans-serif;line-height:1.4;backdrop-filter:blur(12px);box-shadow:0 8px 32px rgba(0,0,0,.25);' +
      'background:' +
      theme.surface +
      ';border:1px solid ' +
      theme.border +
      ';color:' +
      theme.textPrimary +
      ';';
    var iconBox = document.createElement('div');
    iconBox.style.cssText = 'flex:none;color:' + theme.primary + ';';
    setMarkup(iconBox, icon);
    var body = document.createElement('div');
    body.style.cssText = 'flex:1;min-width:0;';
    var title = document.createElement('div');
    title.style.cssText = 'font-size:15px;font-weight:700;margin-bottom:4px;';
    title.textContent = texts.title;
    var message = document.createElement('div');
    message.style.cssText =
      'font-size:13px;white-space:pre-wrap;word-break:break-word;color:' + theme.textSecondary + ';';
    message.textContent = texts.message;
    var buttons = document.createElement('div');
    buttons.style.cssText = 'display:flex;gap:8px;justify-content:flex-end;margin-top:12px;';

    var answer = function (action) {
      card.remove();
      var host = window.chrome && window.chrome.webview;
      if (!host || typeof host.postMessage !== 'function') {
        console.warn(TAG, 'native message channel unavailable');
        return;
      }
      host.postMessage(
        JSON.stringify({
          channel: channel,
          message: { type: '__TOAST_ACTION__', action: action, toastType: toastType },
        }),
      );
    };
    var button = function (label, primary, action) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.style.cssText =
        'all:initial;cursor:pointer;font-family:inherit;font-size:13px;font-weight:600;padding:8px 14px;border-radius:8px;' +
        (primary
          ? 'background:' + theme.primary + ';color:' + theme.primaryText + ';'
          : 'background:transparent;color:' + theme.textSecondary + ';border:1px solid ' + theme.border + ';');
      b.addEventListener('click', function (event) {
        event.preventDefault();
        event.stopPropagation();
        answer(action);
      });
      return b;
    };
    buttons.appendChild(button(texts.cancel, false, 'cancel'));
    buttons.appendChild(button(texts.confirm, true, 'confirm'));
    body.appendChild(title);
    body.appendChild(message);
    body.appendChild(buttons);
    card.appendChild(iconBox);
    card.appendChild(body);
    (document.body || document.documentElement).appendChild(card);
  } catch (error) {
    console.error(TAG, error);
  }
});

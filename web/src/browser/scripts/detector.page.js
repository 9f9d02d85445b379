// Runs inside a visited page: reports once per document that the page shows a sign-in form, and whether that form
// asks for more than a user name (school, grade, class ...). It reads no values.
/* global window, document, console, setTimeout, clearTimeout, MutationObserver */
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the builder calls it with its arguments
(function (channel) {
  'use strict';
  var TAG = '[OrvelAutoLogin]';

  function post(message) {
    var host = window.chrome && window.chrome.webview;
    if (!host || typeof host.postMessage !== 'function') {
      console.warn(TAG, 'WebView2 native message channel unavailable');
      return;
    }
    host.postMessage(JSON.stringify({ channel: channel, message: message }));
  }

  var USERNAME_SELECTORS = [
    'input[name*="userId"]',
    'input[name*="user_id"]',
    'input[name*="USER_ID"]',
    'input[name*="mb_id"]',
    'input[name*="mbId"]',
    'input[name*="username"]',
    'input[name*="user"]',
    'input[name*="id"]:not([type="hidden"])',
    'input[name*="email"]',
    'input[name*="login"]',
    'input[id*="userId"]',
    'input[id*="user_id"]',
    'input[id*="username"]',
    'input[id*="user"]',
    'input[id*="id"]:not([type="hidden"])',
    'input[id*="email"]',
    'input[id*="login"]',
    'input[autocomplete="username"]',
    'input[type="text"]',
    'input[type="email"]',
  ].join(',');

  var MULTI_STEP_NAMES = [
    'school',
    'schoolName',
    'schoolNm',
    'school_name',
    'schlNm',
    'orgNm',
    'schol',
    'grade',
    'gradeCode',
    'grade_code',
    'gradeNo',
    'schyr',
    'class',
    'classCode',
    'class_code',
    'classNo',
    'ban',
    'classNm',
    'number',
    'studentNo',
    'student_no',
    'stdntNo',
    'no',
    'num',
    'stuNo',
    'stdnNo',
    'name',
    'userName',
    'user_name',
    'userNm',
    'stuNm',
    'stdntNm',
  ].map(function (name) {
    return name.toLowerCase();
  });

  function styledHidden(el) {
    var style = (el.getAttribute('style') || '').toLowerCase();
    return /display:\s?none/.test(style);
  }

  function usable(el) {
    return !el.readOnly && !el.disabled && !styledHidden(el);
  }

  function visible(el) {
    if (el.type === 'hidden' || styledHidden(el)) return false;
    var style = window.getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }

  function usernameCandidates(container) {
    return Array.prototype.filter.call(container.querySelectorAll(USERNAME_SELECTORS), function (el) {
      return el.type !== 'password' && usable(el);
    });
  }

  function isMultiStepField(el) {
    if (el.tagName === 'SELECT') return !el.disabled;
    if (el.type === 'password' || !visible(el) || el.readOnly || el.disabled) return false;
    var keys = [el.name, el.id, el.getAttribute('v-model'), el.getAttribute('ng-model')];
    for (var i = 0; i < keys.length; i++) {
      var key = (keys[i] || '').toLowerCase();
      if (!key) continue;
      for (var j = 0; j < MULTI_STEP_NAMES.length; j++) {
        if (key.indexOf(MULTI_STEP_NAMES[j]) !== -1) return true;
      }
    }
    return false;
  }

  function multiStepFields(container) {
    if (!container) return [];
    return Array.prototype.filter.call(container.querySelectorAll('select, input'), isMultiStepField);
  }

  function usernameFor(password) {
    if (password.form) {
      var inForm = usernameCandidates(password.form)[0];
      if (inForm) return inForm;
    }
    var ancestor = password.parentElement;
    for (var level = 0; ancestor && level < 5; level++, ancestor = ancestor.parentElement) {
      var found = usernameCandidates(ancestor).filter(function (el) {
        return el !== password;
      });
      if (found.length > 0) return found[0];
    }
    return null;
  }

  // The form decision of the first usable password input that yields one, or null.
  function detect() {
    var passwords = document.querySelectorAll('input[type="password"]');
    for (var i = 0; i < passwords.length; i++) {
      var password = passwords[i];
      if (!usable(password)) continue;
      var username = usernameFor(password);
      var fields = multiStepFields(password.form || password.parentElement);
      if (fields.length === 0) fields = multiStepFields(document.body);
      if (fields.length >= 2) return { isMultiStep: true };
      if (username) return { isMultiStep: false };
      if (fields.length === 1) return { isMultiStep: true };
    }
    return null;
  }

  try {
    if (window.__orvelAutoLoginDetectorInstalled) return;
    window.__orvelAutoLoginDetectorInstalled = true;

    var observer = null;
    var pending = null;

    function check() {
      pending = null;
      try {
        if (window.__loginFormNotified) return;
        var form = detect();
        if (!form) return;
        window.__loginFormNotified = true;
        if (observer) observer.disconnect();
        post({ type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep: form.isMultiStep });
      } catch (error) {
        console.error(TAG, 'Form check failed:', error);
      }
    }

    function schedule(ms) {
      if (pending !== null) clearTimeout(pending);
      pending = setTimeout(check, ms);
    }

    function start() {
      schedule(500);
      if (!document.body || typeof MutationObserver === 'undefined') return;
      observer = new MutationObserver(function () {
        if (!window.__loginFormNotified) schedule(300);
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    }

    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
    else start();
  } catch (error) {
    console.error(TAG, 'Detector failed:', error);
  }
});

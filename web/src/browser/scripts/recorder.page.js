// Runs inside a visited page: records the user's own inputs, selections and clicks up to the sign-in and hands the
// recorded session to the application when the sign-in is sent, the page leaves its host, or the host asks.
/* global window, document, console, location, setTimeout, clearTimeout, setInterval, clearInterval, URL */
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the builder calls it with its arguments
(function (config) {
  'use strict';
  var TAG = '[ActionRecorder]';
  var ADAPTER = 'hi-learning';

  function post(message) {
    var host = window.chrome && window.chrome.webview;
    if (!host || typeof host.postMessage !== 'function') {
      console.warn(TAG, 'WebView2 native message channel unavailable');
      return;
    }
    host.postMessage(JSON.stringify({ channel: config.channel, message: message }));
  }

  function lower(value) {
    return String(value || '').toLowerCase();
  }
  function containsAny(text, words) {
    for (var i = 0; i < words.length; i++) if (text.indexOf(words[i]) !== -1) return true;
    return false;
  }
  function trimmedText(el) {
    return String(el.textContent || '')
      .replace(/\s+/g, ' ')
      .trim();
  }
  function classText(el) {
    return typeof el.className === 'string' ? el.className : el.getAttribute('class') || '';
  }

  // --- element description ---

  function cssEscape(value) {
    if (window.CSS && typeof window.CSS.escape === 'function') return window.CSS.escape(value);
    return String(value).replace(/[^a-zA-Z0-9_-]/g, function (c) {
      return '\\' + c;
    });
  }
  function attributeSelector(tag, name, value) {
    return tag + '[' + name + '="' + String(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"]';
  }
  function dataAttributes(el) {
    var found = [];
    for (var i = 0; i < el.attributes.length; i++) {
      var attr = el.attributes[i];
      if (attr.name.indexOf('data-') === 0 && attr.name.indexOf('v-') === -1) found.push(attr);
    }
    return found;
  }

  function selectorsOf(el) {
    var tag = el.tagName.toLowerCase();
    var selectors = [];
    if (el.id) selectors.push('#' + cssEscape(el.id));
    var name = el.getAttribute('name');
    if (name) selectors.push(attributeSelector(tag, 'name', name));
    var placeholder = el.getAttribute('placeholder');
    if (placeholder) selectors.push(attributeSelector(tag, 'placeholder', placeholder));
    var type = el.getAttribute('type');
    if (tag === 'input' && type) selectors.push(attributeSelector(tag, 'type', type));
    var classes = classText(el)
      .split(/\s+/)
      .filter(function (c) {
        return c && !/active|focus|hover|selected/.test(c);
      })
      .slice(0, 2);
    if (classes.length > 0)
      selectors.push(
        tag +
          classes
            .map(function (c) {
              return '.' + cssEscape(c);
            })
            .join(''),
      );
    var aria = el.getAttribute('aria-label');
    if (aria) selectors.push(attributeSelector(tag, 'aria-label', aria));
    var data = dataAttributes(el).filter(function (attr) {
      return attr.value;
    })[0];
    if (data) selectors.push(attributeSelector(tag, data.name, data.value));
    var parent = el.parentElement;
    if (parent) {
      var same = Array.prototype.filter.call(parent.children, function (child) {
        return child.tagName === el.tagName;
      });
      var from = parent.id ? '#' + cssEscape(parent.id) : parent.tagName.toLowerCase();
      if (same.length > 1) selectors.push(from + ' > ' + tag + ':nth-of-type(' + (same.indexOf(el) + 1) + ')');
      else if (parent.id) selectors.push('#' + cssEscape(parent.id) + ' > ' + tag);
    }
    return selectors;
  }

  function labelTextOf(el) {
    var text = '';
    if (el.labels && el.labels.length > 0) {
      text = Array.prototype.map.call(el.labels, trimmedText).join(' ');
    } else if (el.id) {
      var byFor = document.querySelector('label[for="' + String(el.id).replace(/"/g, '\\"') + '"]');
      if (byFor) text = trimmedText(byFor);
    }
    if (!text && el.closest) {
      var enclosing = el.closest('label');
      if (enclosing) text = trimmedText(enclosing);
    }
    return text.slice(0, 100);
  }

  function targetInfoOf(el) {
    var info = { tagName: el && el.tagName ? el.tagName : 'UNKNOWN' };
    if (!el || !el.getAttribute) return info;
    var put = function (key, value) {
      if (value) info[key] = value;
    };
    put('id', el.id);
    put('name', el.getAttribute('name'));
    put('className', classText(el).slice(0, 100));
    put('textContent', trimmedText(el).slice(0, 50));
    put('placeholder', el.getAttribute('placeholder'));
    put('type', el.getAttribute('type'));
    put('role', el.getAttribute('role'));
    put('autocomplete', el.getAttribute('autocomplete'));
    put('ariaLabel', el.getAttribute('aria-label'));
    put('labelText', labelTextOf(el));
    if (el.type === 'checkbox' || el.type === 'radio') info.checked = !!el.checked;
    var data = dataAttributes(el);
    if (data.length > 0) {
      info.dataAttributes = {};
      data.forEach(function (attr) {
        info.dataAttributes[attr.name] = attr.value;
      });
    }
    return info;
  }

  // --- classification ---

  var IGNORED_WORDS = ['captcha', 'recaptcha', 'csrf', 'token', 'nonce', 'hidden', '_csrf'];
  function ignored(el) {
    if (el.tagName === 'INPUT' && lower(el.type) === 'hidden') return true;
    return containsAny(lower(el.id), IGNORED_WORDS) || containsAny(lower(el.getAttribute('name')), IGNORED_WORDS);
  }

  function isPasswordField(el) {
    if (!el || !el.getAttribute) return false;
    var placeholder = el.getAttribute('placeholder') || '';
    return (
      lower(el.getAttribute('type')) === 'password' ||
      containsAny(lower(el.getAttribute('name')), ['pwd', 'pass']) ||
      placeholder.indexOf('비밀번호') !== -1 ||
      lower(placeholder).indexOf('password') !== -1
    );
  }

  function pagePassword() {
    return document.querySelector('input[type="password"]');
  }
  function hasLoginElement() {
    return !!document.querySelector('[class*="login"], [id*="login"], [class*="signin"], [id*="signin"]');
  }

  var DIALOG_SELECTOR =
    'dialog, [role="dialog"], [role="alertdialog"], [class*="modal"], [class*="popup"], [class*="layer"], ' +
    '[class*="overlay"], [class*="dialog"], .MuiDialog-root, .ant-modal, .el-dialog, .v-dialog';
  var LIST_SELECTOR =
    '[role="listbox"], [role="menu"], [class*="dropdown"], select, [class*="select"], option, [class*="option"], ul, ol';

  function inLoginArea(el) {
    if (el.closest('form')) return true;
    for (var node = el; node && node !== document.body; node = node.parentElement) {
      var cls = lower(classText(node));
      var id = lower(node.id);
      if (containsAny(cls, ['login', 'signin', 'auth']) || containsAny(id, ['login', 'signin'])) return true;
    }
    if (el.closest(DIALOG_SELECTOR) || el.closest(LIST_SELECTOR)) return true;
    var password = pagePassword();
    if (password) {
      for (var block = el.parentElement; block && block !== document.body; block = block.parentElement) {
        if (block.contains(password)) return true;
      }
    }
    var parent = el.parentElement;
    var topLevel =
      parent === document.body || (parent && parent.matches('[class*="modal"], [class*="popup"], [class*="overlay"]'));
    return !!(topLevel && (password || hasLoginElement()));
  }

  var ALWAYS_ALLOWED = ['검색', 'search', '선택', 'select', '확인', 'confirm', 'ok', '조회', '찾기', 'find'];
  var CHROME_WORDS = ['nav', 'menu', 'header', 'footer', 'sidebar', 'breadcrumb', 'toolbar', 'banner'];
  var UNRELATED_TEXTS = [
    '홈',
    'home',
    '뒤로',
    'back',
    '메뉴',
    'menu',
    '설정',
    'setting',
    '도움말',
    'help',
    '이용약관',
    'terms',
    '개인정보',
    'privacy',
    '회원가입',
    'register',
    'sign up',
    '아이디 찾기',
    '비밀번호 찾기',
    '언어',
    'language',
    '알림',
    'notification',
    '로그아웃',
    'logout',
    'sign out',
    '닫기',
    'close',
    '취소',
    'cancel',
    '공지',
    'notice',
    '이벤트',
    'event',
    '광고',
    'ad',
    'banner',
    '다운로드',
    'download',
    '앱',
    'app',
    '문의',
    'contact',
    'support',
  ];

  function loginRelated(el) {
    var text = lower(trimmedText(el));
    if (containsAny(text, ALWAYS_ALLOWED)) return true;
    if (containsAny(lower(el.id), CHROME_WORDS) || containsAny(lower(classText(el)), CHROME_WORDS)) return false;
    if (el.tagName === 'A') {
      var href = lower(el.getAttribute('href'));
      if (href.indexOf('http') === 0 && !containsAny(href, ['login', 'sign', 'auth'])) return false;
    }
    if (containsAny(text, UNRELATED_TEXTS)) return false;
    return !el.closest('nav, header, footer, [role="navigation"], [role="banner"], [role="contentinfo"], .gnb, .lnb');
  }

  function interactive(el) {
    var tag = el.tagName;
    if (tag === 'BUTTON' || tag === 'INPUT' || tag === 'SELECT' || tag === 'OPTION' || tag === 'TEXTAREA') return true;
    if (tag === 'A') return inLoginArea(el);
    var role = lower(el.getAttribute('role'));
    if (['button', 'option', 'menuitem', 'listbox', 'combobox', 'tab'].indexOf(role) !== -1) return true;
    if (containsAny(lower(classText(el)), ['dropdown', 'select', 'option', 'btn', 'button', 'item', 'choice'])) {
      return true;
    }
    if (window.getComputedStyle(el).cursor === 'pointer' && inLoginArea(el)) return true;
    if ((tag === 'LI' || tag === 'DIV') && el.parentElement) {
      return !!el.parentElement.closest('[role="listbox"], [role="menu"], .dropdown, .select, .options');
    }
    return false;
  }

  // The nearest interactive element from the click's target (the target or one of its five nearest ancestors).
  function clickedElement(target) {
    var node = target && target.nodeType === 1 ? target : target && target.parentElement;
    for (var level = 0; node && node !== document.body && level < 6; level++, node = node.parentElement) {
      if (interactive(node)) return node;
    }
    return null;
  }

  function describeText(el) {
    return lower([trimmedText(el), el.id, classText(el), el.getAttribute('aria-label')].join(' '));
  }
  function buttonLike(el) {
    var tag = el.tagName;
    return (
      tag === 'BUTTON' ||
      tag === 'INPUT' ||
      tag === 'A' ||
      lower(el.getAttribute('role')) === 'button' ||
      containsAny(lower(classText(el)), ['btn', 'button'])
    );
  }

  var NEXT_WORDS = ['다음', 'next', 'continue', '계속', 'proceed', '진행', '확인'];
  function isNextButton(el) {
    return buttonLike(el) && containsAny(describeText(el), NEXT_WORDS);
  }

  var LOGIN_WORDS = ['로그인', 'login', 'sign in', 'signin', '입장', 'enter', '확인', '로그 인'];
  function isLoginButton(el) {
    var tag = el.tagName;
    var type = lower(el.getAttribute('type'));
    if ((tag === 'INPUT' && type === 'submit') || (tag === 'BUTTON' && type === 'submit')) return true;
    var onclick = lower(el.getAttribute('onclick'));
    if (containsAny(onclick, ['submit', 'login', 'dologin'])) return true;
    var words = lower([describeText(el), el.value, el.getAttribute('title')].join(' '));
    if (!containsAny(words, LOGIN_WORDS)) return false;
    if (tag === 'BUTTON' || tag === 'INPUT' || tag === 'A') return true;
    if (lower(el.getAttribute('role')) === 'button') return true;
    if (['SPAN', 'DIV', 'P', 'LABEL', 'LI'].indexOf(tag) !== -1) {
      return (
        el.hasAttribute('onclick') ||
        containsAny(lower(classText(el)), ['btn', 'button', 'login']) ||
        window.getComputedStyle(el).cursor === 'pointer'
      );
    }
    return false;
  }

  function isAccountSignIn(url) {
    var parsed;
    try {
      parsed = new URL(url);
    } catch {
      return false;
    }
    if (parsed.protocol !== 'https:') return false;
    var host = lower(parsed.hostname);
    if (host === config.accountHost) return true;
    var ofService =
      host === config.searchDomain || host.slice(-(config.searchDomain.length + 1)) === '.' + config.searchDomain;
    if (!ofService) return false;
    var path = lower(parsed.pathname);
    return config.accountPaths.some(function (prefix) {
      return path.indexOf(lower(prefix)) === 0;
    });
  }

  try {
    if (window.__actionReplayerRunning || window.__actionRecorderRunning) return;
    window.__actionRecorderRunning = true;

    var actions = [];
    var lastClick = null;
    var lastAction = null;
    var passwordEntered = false;
    var formTouched = false;
    var multiStepUntil = 0;
    var externalAuth = false;
    var stopped = false;
    var currentUrl = location.href;
    var onPortal = lower(location.hostname) === lower(config.schoolPortalHost);
    var portal = { school: null, grade: null, class: null, number: null };
    var timers = [];

    var markMultiStep = function (ms) {
      multiStepUntil = Date.now() + ms;
      console.log(TAG, 'Multi-step navigation until', new Date(multiStepUntil).toISOString());
    };

    var sameField = function (a, b) {
      var x = a.targetInfo;
      var y = b.targetInfo;
      if (x.id || y.id) return x.id === y.id;
      if (x.name || y.name) return x.name === y.name && x.tagName === y.tagName;
      return !!x.labelText && x.labelText === y.labelText && x.tagName === y.tagName;
    };

    var portalClick = function (target) {
      var radio = null;
      if (target.matches('input[name="school-select"]')) radio = target;
      else {
        var label = target.closest('label');
        var control = label && (label.control || (label.htmlFor && document.getElementById(label.htmlFor)));
        if (control && control.matches('input[name="school-select"]')) radio = control;
      }
      if (radio) {
        var row = radio.closest('tr');
        var cells = row ? row.cells : [];
        portal.school = {
          code: radio.value,
          name: cells[1] ? trimmedText(cells[1]) : '',
          address: cells[2] ? trimmedText(cells[2]) : '',
        };
        portal.grade = portal.class = portal.number = null;
        return;
      }
      var item = target.closest('button.dropdown--item');
      var select = item && item.closest('.custom-select');
      var trigger = select && select.querySelector('button.dropdown--select[data-guide]');
      if (!trigger) return;
      var choice = {
        value: item.value || item.getAttribute('data-value') || trimmedText(item),
        text: trimmedText(item),
      };
      var guide = trigger.getAttribute('data-guide');
      if (guide === '학년') {
        portal.grade = choice;
        portal.class = portal.number = null;
      } else if (guide === '반') {
        portal.class = choice;
        portal.number = null;
      } else if (guide === '번호') {
        portal.number = choice;
      }
    };

    var onClick = function (event) {
      try {
        if (stopped) return;
        if (onPortal && event.target && event.target.nodeType === 1) portalClick(event.target);
        var el = clickedElement(event.target);
        if (!el || ignored(el)) return;
        var type = lower(el.getAttribute('type'));
        if (el.tagName === 'SELECT' || el.tagName === 'OPTION' || type === 'checkbox' || type === 'radio') return;
        if (!loginRelated(el)) return;
        var now = Date.now();
        if (
          lastAction &&
          now - lastAction.timestamp < 300 &&
          lastAction.targetInfo.tagName === el.tagName &&
          (lastAction.targetInfo.id || '') === (el.id || '')
        ) {
          return;
        }
        var action = { type: 'click', timestamp: now, selectors: selectorsOf(el), targetInfo: targetInfoOf(el) };
        actions.push(action);
        lastAction = lastClick = action;
        if (!passwordEntered && formTouched && isNextButton(el)) {
          markMultiStep(5000);
        } else if (passwordEntered && isLoginButton(el)) {
          stop();
        }
      } catch (error) {
        console.error(TAG, 'Click handling failed:', error);
      }
    };

    var onChange = function (event) {
      try {
        if (stopped) return;
        var el = event.target;
        if (!el || ['INPUT', 'SELECT', 'TEXTAREA'].indexOf(el.tagName) === -1 || ignored(el)) return;
        formTouched = true;
        var password = isPasswordField(el);
        if (password && el.value) passwordEntered = true;
        var type = lower(el.type);
        var action = { type: 'input', timestamp: Date.now(), selectors: selectorsOf(el), targetInfo: targetInfoOf(el) };
        if (el.tagName === 'SELECT') {
          action.type = 'select';
          var option = el.options[el.selectedIndex];
          action.value = el.value;
          action.valueType = 'literal';
          action.selectedOption = {
            index: el.selectedIndex,
            value: option ? option.value : '',
            text: option ? trimmedText(option) : '',
          };
        } else if (type === 'checkbox' || type === 'radio') {
          action.type = 'toggle';
          action.value = el.value;
          action.valueType = 'literal';
          action.checked = !!el.checked;
        } else {
          action.value = el.value;
          action.valueType = password ? 'password' : 'literal';
        }
        for (var i = 0; i < actions.length; i++) {
          if (actions[i].type === action.type && sameField(actions[i], action)) {
            actions[i] = action;
            lastAction = action;
            return;
          }
        }
        actions.push(action);
        lastAction = action;
      } catch (error) {
        console.error(TAG, 'Change handling failed:', error);
      }
    };

    var onInput = function (event) {
      var el = event.target;
      if (!stopped && el && isPasswordField(el) && el.value) {
        passwordEntered = true;
        formTouched = true;
      }
    };

    var onSubmit = function () {
      if (stopped) return;
      if (passwordEntered) stop();
      else markMultiStep(5000);
    };

    var checkAddress = function () {
      try {
        if (stopped || location.href === currentUrl) return;
        var previous = currentUrl;
        currentUrl = location.href;
        if (isAccountSignIn(currentUrl)) {
          externalAuth = true;
          var selector = lastClick && lastClick.selectors[0] ? lastClick.selectors[0] : null;
          var last = actions[actions.length - 1];
          if (last && last.type === 'click') {
            actions[actions.length - 1] = {
              type: 'external_auth',
              timestamp: last.timestamp,
              selectors: last.selectors,
              targetInfo: last.targetInfo,
              externalAuthInfo: { provider: 'google', triggerUrl: currentUrl, originalButtonSelector: selector },
            };
          }
          post({ type: '__GOOGLE_OAUTH_DETECTED__', url: currentUrl, originalSelector: selector });
          return;
        }
        var previousHost = '';
        try {
          previousHost = new URL(previous).hostname;
        } catch {
          previousHost = '';
        }
        if (location.hostname !== previousHost) stop();
        else if (passwordEntered && formTouched) timers.push(setTimeout(stop, 500));
        else if (formTouched) markMultiStep(3000);
      } catch (error) {
        console.error(TAG, 'Address check failed:', error);
      }
    };

    var history = window.history;
    var originalPush = history.pushState;
    var originalReplace = history.replaceState;
    history.pushState = function () {
      var result = originalPush.apply(this, arguments);
      timers.push(setTimeout(checkAddress, 100));
      return result;
    };
    history.replaceState = function () {
      var result = originalReplace.apply(this, arguments);
      timers.push(setTimeout(checkAddress, 100));
      return result;
    };
    var addressTimer = setInterval(checkAddress, 1000);

    document.addEventListener('click', onClick, true);
    document.addEventListener('change', onChange, true);
    document.addEventListener('input', onInput, true);
    document.addEventListener('submit', onSubmit, true);
    window.addEventListener('popstate', checkAddress);

    var buildSession = function () {
      var now = Date.now();
      var last = actions[actions.length - 1];
      var formInfo = {
        hasPassword: !!pagePassword(),
        hasCaptcha: !!document.querySelector('[class*="captcha"], [id*="captcha"], [class*="recaptcha"]'),
        hasExternalAuth: externalAuth,
      };
      if (externalAuth) formInfo.externalAuthProvider = 'google';
      if (last && last.type === 'click' && last.selectors[0]) formInfo.loginButtonSelector = last.selectors[0];
      var session = {
        schemaVersion: 2,
        engineVersion: 'orvel-form-v2',
        id: String(now),
        url: location.href,
        domain: location.hostname,
        createdAt: now,
        actions: actions,
        formInfo: formInfo,
      };
      if (onPortal && portal.school) {
        session.adapter = ADAPTER;
        session.adapterData = portal;
      }
      return session;
    };

    var stop = function () {
      if (stopped) return;
      stopped = true;
      try {
        document.removeEventListener('click', onClick, true);
        document.removeEventListener('change', onChange, true);
        document.removeEventListener('input', onInput, true);
        document.removeEventListener('submit', onSubmit, true);
        window.removeEventListener('popstate', checkAddress);
        history.pushState = originalPush;
        history.replaceState = originalReplace;
        clearInterval(addressTimer);
        timers.forEach(clearTimeout);
        window.__actionRecorderRunning = false;
        var session = buildSession();
        console.log(TAG, 'Recording complete:', session.actions.length, 'actions');
        post({ type: '__ACTION_RECORDING_COMPLETE__', session: session });
      } catch (error) {
        console.error(TAG, 'Stopping failed:', error);
      }
    };

    window.stopActionRecording = stop;
    console.log(TAG, 'Recording started');
  } catch (error) {
    console.error(TAG, 'Recorder failed:', error);
  }
});

// Runs inside a visited page: repeats a recorded sign-in with the stored password. It does nothing at all unless the
// page is on the host the sign-in was recorded on; that check comes first and calls nothing the page could have
// replaced, so a look-alike page never sees the password.
/* global window, document, console, setTimeout, Event, MouseEvent, chooseCandidate */
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the builder calls it with its arguments
(function (session, password, allowedHost, channel) {
  'use strict';
  var TAG = '[ActionReplayer]';
  try {
    if (typeof allowedHost !== 'string' || allowedHost === '' || window.location.hostname !== allowedHost) return;
  } catch {
    return;
  }

  function post(message) {
    var host = window.chrome && window.chrome.webview;
    if (!host || typeof host.postMessage !== 'function') {
      console.warn(TAG, 'WebView2 native message channel unavailable');
      return;
    }
    host.postMessage(JSON.stringify({ channel: channel, message: message }));
  }

  /*__CHOOSE_CANDIDATE__*/

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }
  function stopRequested() {
    return window.__actionReplayerStopped === true;
  }
  // Polls `probe` every `everyMs` until it yields a value or `limitMs` pass (or a stop is requested); null then.
  function waitFor(probe, limitMs, everyMs) {
    var deadline = Date.now() + limitMs;
    return new Promise(function (resolve) {
      var tick = function () {
        var value;
        try {
          value = probe();
        } catch {
          value = null;
        }
        if (value) return resolve(value);
        if (stopRequested() || Date.now() >= deadline) return resolve(null);
        setTimeout(tick, everyMs);
      };
      tick();
    });
  }

  function normalise(text) {
    return String(text == null ? '' : text)
      .replace(/\s+/g, ' ')
      .trim()
      .toLowerCase();
  }
  function visible(el) {
    var rect = el.getBoundingClientRect();
    if (!(rect.width > 0 && rect.height > 0)) return false;
    var style = window.getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden' && style.opacity !== '0';
  }
  function formControl(el) {
    return el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA';
  }
  function labelTextOf(el) {
    var text = '';
    if (el.labels && el.labels.length > 0) {
      text = Array.prototype.map
        .call(el.labels, function (label) {
          return label.textContent;
        })
        .join(' ');
    } else if (el.closest && el.closest('label')) {
      text = el.closest('label').textContent;
    }
    return text;
  }

  function score(el, info) {
    if ((!visible(el) && !formControl(el)) || el.disabled) return -1000;
    var total = 0;
    var attr = function (name) {
      return el.getAttribute(name);
    };
    if (info.tagName && el.tagName === info.tagName) total += 25;
    if (info.id && el.id === info.id) total += 100;
    if (info.name && attr('name') === info.name) total += 90;
    if (info.type && attr('type') === info.type) total += 55;
    if (info.role && attr('role') === info.role) total += 55;
    if (info.autocomplete && attr('autocomplete') === info.autocomplete) total += 70;
    if (info.ariaLabel && normalise(attr('aria-label')) === normalise(info.ariaLabel)) total += 70;
    if (info.placeholder && attr('placeholder') === info.placeholder) total += 45;
    if (info.labelText && normalise(labelTextOf(el)) === normalise(info.labelText)) total += 80;
    if (info.textContent) {
      var text = normalise(el.textContent);
      var wanted = normalise(info.textContent);
      if (text === wanted) total += 65;
      else if (text.indexOf(wanted.slice(0, 30)) !== -1) total += 30;
    }
    if (info.dataAttributes) {
      Object.keys(info.dataAttributes).forEach(function (name) {
        if (attr(name) === info.dataAttributes[name]) total += 25;
      });
    }
    return total;
  }

  var CLICK_FALLBACK = 'button, a, [role="button"], [role="option"], li, div, span';
  var FIELD_FALLBACK = 'input, select, textarea, [role="combobox"]';

  function candidatesOf(action) {
    var info = action.targetInfo || {};
    var found = [];
    var add = function (el) {
      if (el && found.indexOf(el) === -1) found.push(el);
    };
    var addAll = function (list) {
      for (var i = 0; i < list.length; i++) add(list[i]);
    };
    if (info.id) add(document.getElementById(info.id));
    if (info.name) addAll(document.getElementsByName(info.name));
    (action.selectors || []).forEach(function (selector) {
      try {
        addAll(document.querySelectorAll(selector));
      } catch {
        // A selector this engine cannot parse names nothing here.
      }
    });
    var tag = info.tagName;
    if (typeof tag === 'string' && tag !== 'UNKNOWN' && /^[A-Za-z][A-Za-z0-9-]*$/.test(tag)) {
      addAll(document.getElementsByTagName(tag));
    } else {
      addAll(document.querySelectorAll(action.type === 'click' ? CLICK_FALLBACK : FIELD_FALLBACK));
    }
    return found;
  }

  function findElement(action) {
    var info = action.targetInfo || {};
    var chosen = chooseCandidate(
      candidatesOf(action).map(function (el) {
        return { element: el, score: score(el, info) };
      }),
    );
    return chosen ? chosen.element : null;
  }

  function ready(el) {
    return (visible(el) || formControl(el)) && !el.disabled ? el : null;
  }

  function nativeSetter(el, property) {
    var proto =
      el.tagName === 'TEXTAREA'
        ? window.HTMLTextAreaElement.prototype
        : el.tagName === 'SELECT'
          ? window.HTMLSelectElement.prototype
          : window.HTMLInputElement.prototype;
    var descriptor = Object.getOwnPropertyDescriptor(proto, property);
    return descriptor && descriptor.set
      ? function (value) {
          descriptor.set.call(el, value);
        }
      : function (value) {
          el[property] = value;
        };
  }
  function fire(el, type) {
    el.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
  }
  function mouse(el, type) {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, button: 0 }));
  }

  async function click(el) {
    if (el.scrollIntoView) el.scrollIntoView({ block: 'center', inline: 'center' });
    await sleep(50);
    if (el.focus) el.focus();
    mouse(el, 'mousedown');
    mouse(el, 'mouseup');
    mouse(el, 'click');
    return true;
  }

  async function typeInto(el, value) {
    el.disabled = false;
    el.readOnly = false;
    el.focus();
    await sleep(50);
    if (el.select) el.select();
    var setValue = nativeSetter(el, 'value');
    setValue('');
    setValue(value);
    el.focus();
    fire(el, 'input');
    fire(el, 'change');
    fire(el, 'blur');
    return el.value === value || el.value !== '';
  }

  function choose(el, action) {
    var wanted = action.selectedOption || {};
    var options = Array.prototype.slice.call(el.options);
    var text = normalise(wanted.text);
    var option =
      options.filter(function (o) {
        return wanted.value != null && o.value === wanted.value;
      })[0] ||
      options.filter(function (o) {
        return text && normalise(o.textContent) === text;
      })[0] ||
      options.filter(function (o) {
        return text && normalise(o.textContent).indexOf(text) !== -1;
      })[0] ||
      options[wanted.index];
    if (!option) return false;
    nativeSetter(el, 'value')(option.value);
    option.selected = true;
    fire(el, 'input');
    fire(el, 'change');
    return el.value === option.value;
  }

  async function toggle(el, action) {
    var wanted = !!action.checked;
    if (el.checked !== wanted) await click(el);
    nativeSetter(el, 'checked')(wanted);
    fire(el, 'input');
    fire(el, 'change');
    return el.checked === wanted;
  }

  async function perform(action, el) {
    if (action.type === 'click') return click(el);
    if (action.type === 'input') return typeInto(el, action.valueType === 'password' ? password : action.value || '');
    if (action.type === 'select') return choose(el, action);
    if (action.type === 'toggle') return toggle(el, action);
    return false;
  }

  function passwordInfo(info) {
    if (!info) return false;
    var placeholder = info.placeholder || '';
    return (
      normalise(info.type) === 'password' ||
      /pwd|pass/.test(normalise(info.name)) ||
      placeholder.indexOf('비밀번호') !== -1 ||
      normalise(placeholder).indexOf('password') !== -1
    );
  }
  function skippedClick(actions, index) {
    var action = actions[index];
    if (action.type !== 'click') return false;
    if (passwordInfo(action.targetInfo)) return true;
    var next = actions[index + 1];
    return !!next && next.type === 'input' && next.valueType === 'password';
  }

  async function attempt(action) {
    for (var tries = 0; tries < 3; tries++) {
      if (stopRequested()) return false;
      if (tries > 0) await sleep(500);
      var found = await waitFor(
        function () {
          return findElement(action);
        },
        5000,
        300,
      );
      if (!found) continue;
      var usable = await waitFor(
        function () {
          return ready(found);
        },
        3000,
        100,
      );
      if (!usable) continue;
      try {
        if (await perform(action, usable)) return true;
      } catch (error) {
        console.warn(TAG, 'Action attempt failed:', error && error.message);
      }
    }
    return false;
  }

  async function replayActions(actions) {
    var done = 0;
    if (actions.length > 0) {
      await waitFor(
        function () {
          return findElement(actions[0]);
        },
        10000,
        300,
      );
    }
    for (var i = 0; i < actions.length; i++) {
      var action = actions[i];
      if (stopRequested()) {
        return { done: done, failed: { index: i + 1, type: action.type, error: 'Stopped by external request' } };
      }
      if (!skippedClick(actions, i)) {
        if (!(await attempt(action))) {
          var error = stopRequested() ? 'Stopped by external request' : 'All retries failed';
          return { done: done, failed: { index: i + 1, type: action.type, error: error } };
        }
      }
      done++;
      if (i < actions.length - 1) await sleep(300);
    }
    return { done: done, failed: null };
  }

  // --- the school portal's own sign-in form ---

  function visibleOne(selector, root) {
    var all = (root || document).querySelectorAll(selector);
    for (var i = 0; i < all.length; i++) if (visible(all[i])) return all[i];
    return null;
  }
  function text(el) {
    return normalise(el && el.textContent);
  }
  function activeStudentForm() {
    var forms = document.querySelectorAll('.form-container.is-active');
    for (var i = 0; i < forms.length; i++) {
      var title = forms[i].querySelector('.login--form-title');
      if (visible(forms[i]) && title && title.textContent.indexOf('학생') !== -1) return forms[i];
    }
    return null;
  }
  function trigger(guide) {
    return document.querySelector('.custom-select button.dropdown--select[data-guide="' + guide + '"]');
  }
  function enabledTrigger(guide) {
    var el = trigger(guide);
    return el && !el.disabled ? el : null;
  }

  async function portalStep(fail, body) {
    var ok;
    try {
      ok = await body();
    } catch (error) {
      console.warn(TAG, fail, error && error.message);
      ok = false;
    }
    if (!ok) throw { portalFailure: fail };
  }

  async function chooseFromDropdown(guide, wanted, fail) {
    await portalStep(fail, async function () {
      var opener = await waitFor(
        function () {
          return enabledTrigger(guide);
        },
        12000,
        100,
      );
      if (!opener || !wanted) return false;
      var wantedText = normalise(wanted.text);
      if (text(opener).indexOf(wantedText) !== -1) return true;
      await click(opener);
      var box = opener.closest('.custom-select');
      var item = await waitFor(
        function () {
          var items = box.querySelectorAll('button.dropdown--item');
          for (var i = 0; i < items.length; i++) {
            var value = items[i].value || items[i].getAttribute('data-value');
            if (text(items[i]) === wantedText || (wanted.value && value === wanted.value)) return items[i];
          }
          return null;
        },
        8000,
        100,
      );
      if (!item) return false;
      await click(item);
      return !!(await waitFor(
        function () {
          return text(trigger(guide)).indexOf(wantedText) !== -1;
        },
        5000,
        100,
      ));
    });
  }

  async function replayPortal(data) {
    var steps = 0;
    var form = null;
    try {
      await portalStep('학생 로그인 버튼을 찾지 못했습니다', async function () {
        form = activeStudentForm();
        if (form) return true;
        var opener = document.querySelector('.landing-login--button .login--item.is--student');
        if (!opener) return false;
        await click(opener);
        return true;
      });
      await portalStep('활성 학생 로그인 폼을 찾지 못했습니다', async function () {
        form = form || (await waitFor(activeStudentForm, 8000, 100));
        return !!form;
      });
      steps++;

      await portalStep('학교 선택에 실패했습니다', async function () {
        var school = data.school || {};
        var field = form.querySelector('.input-search input') || document.querySelector('.input-search input');
        if (
          field &&
          field.readOnly &&
          field.value &&
          field.value.indexOf(school.name) !== -1 &&
          enabledTrigger('학년')
        ) {
          return true;
        }
        if (!field) return false;
        await click(field);
        var search = await waitFor(
          function () {
            return visibleOne('.layer__contents .box--search input');
          },
          8000,
          100,
        );
        if (!search) return false;
        await typeInto(search, school.name || '');
        var searchButton = search.closest('.box--search').querySelector('button');
        if (searchButton) await click(searchButton);
        var radio = await waitFor(
          function () {
            var radios = document.querySelectorAll('input[name="school-select"]');
            for (var i = 0; i < radios.length; i++) if (radios[i].value === String(school.code)) return radios[i];
            return null;
          },
          12000,
          100,
        );
        if (!radio) return false;
        var label = (radio.labels && radio.labels[0]) || radio.closest('label') || radio;
        await click(label);
        if (
          !(await waitFor(
            function () {
              return radio.checked;
            },
            3000,
            100,
          ))
        )
          return false;
        await sleep(100);
        if (
          !(await waitFor(
            function () {
              return enabledTrigger('학년');
            },
            700,
            100,
          ))
        ) {
          var confirm = await waitFor(
            function () {
              var node = radio;
              for (var level = 0; node && level < 5; level++) {
                node = node.parentElement;
                var layer = node && node.closest('.layer__contents');
                if (!layer) continue;
                var buttons = layer.querySelectorAll('button');
                for (var i = 0; i < buttons.length; i++) {
                  var caption = text(buttons[i]);
                  if (visible(buttons[i]) && (caption === '확인' || caption === '선택')) return buttons[i];
                }
              }
              return null;
            },
            3000,
            100,
          );
          if (confirm) await click(confirm);
          var popupOk = await waitFor(
            function () {
              return visibleOne('.modal-confirm__popup #confirmPoupOk');
            },
            5000,
            100,
          );
          if (popupOk) await click(popupOk);
        }
        return !!(await waitFor(
          function () {
            return enabledTrigger('학년');
          },
          12000,
          100,
        ));
      });
      steps++;

      await chooseFromDropdown('학년', data.grade, '학년 선택에 실패했습니다');
      steps++;
      await chooseFromDropdown('반', data.class, '반 선택에 실패했습니다');
      steps++;
      await chooseFromDropdown('번호', data.number, '번호 선택에 실패했습니다');
      steps++;

      await portalStep('비밀번호 입력에 실패했습니다', async function () {
        var field = form.querySelector('input[type="password"]');
        return !!field && (await typeInto(field, password));
      });
      steps++;

      await portalStep('로그인 버튼 실행에 실패했습니다', async function () {
        var button = await waitFor(
          function () {
            var el = document.querySelector('button.col-login--button');
            return el && !el.disabled ? el : null;
          },
          8000,
          100,
        );
        if (!button) return false;
        await click(button);
        return true;
      });
      steps++;
      return { done: steps, total: 7, failed: null };
    } catch (error) {
      var message = error && error.portalFailure ? error.portalFailure : String(error);
      return { done: steps, total: 7, failed: { index: steps + 1, type: 'hi-learning', error: message } };
    }
  }

  // --- the run ---

  try {
    if (!session || session.schemaVersion !== 2) {
      console.warn(TAG, 'Legacy auto-login session is disabled');
      return;
    }
    if (window.__actionReplayerRunning) {
      console.warn(TAG, 'Replay already running');
      return;
    }
    window.__actionReplayerRunning = true;
    window.__actionReplayerStopped = false;
    window.stopActionReplayer = function () {
      window.__actionReplayerStopped = true;
    };
    var originalAlert = window.alert;
    var originalConfirm = window.confirm;
    window.alert = function () {};
    window.confirm = function () {
      return true;
    };
    var finish = function (result) {
      window.alert = originalAlert;
      window.confirm = originalConfirm;
      window.__actionReplayerRunning = false;
      if (!result.failed) window.__autoFilledCredentials = true;
      post({
        type: result.failed ? '__ACTION_REPLAY_FAILED__' : '__ACTION_REPLAY_COMPLETE__',
        successCount: result.done,
        totalActions: result.total,
        failedAction: result.failed,
      });
    };
    var run =
      session.adapter === 'hi-learning'
        ? replayPortal(session.adapterData || {})
        : replayActions(session.actions || []).then(function (result) {
            return { done: result.done, total: (session.actions || []).length, failed: result.failed };
          });
    run.then(finish, function (error) {
      console.error(TAG, 'Replay failed:', error);
      finish({
        done: 0,
        total: (session.actions || []).length,
        failed: { index: 1, type: 'unknown', error: String(error) },
      });
    });
  } catch (error) {
    console.error(TAG, 'Replayer failed:', error);
    window.__actionReplayerRunning = false;
  }
});

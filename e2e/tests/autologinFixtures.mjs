// Fixtures for the in-app browser's sign-in page scripts: the scripts' builders loaded from the web workspace's own
// sources, and a loopback HTTP server with the fixture sites. The server answers by Host, so that one port serves
// the school site (school.test), its look-alike (school.test.lookalike.test) and the school portal; the engine
// resolves those names to 127.0.0.1 through --host-resolver-rules.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'web');
const scriptsDir = join(web, 'src', 'browser', 'scripts');
const ts = createRequire(join(web, 'package.json'))('typescript');

export const SCHOOL_HOST = 'school.test';
export const LOOKALIKE_HOST = 'school.test.lookalike.test';
// The school portal's host as the browser's host table names it: the recorder reads the portal only there.
export const PORTAL_HOST = /SCHOOL_PORTAL_HOST = '([^']+)'/.exec(readFileSync(join(web, 'src', 'browser', 'hosts.ts'), 'utf8'))[1];

export const hostResolverRules = (hosts) => `--host-resolver-rules=${hosts.map((h) => `MAP ${h} 127.0.0.1`).join(',')}`;

// Raw text of one page script file.
export const pageScriptSource = (name) => readFileSync(join(scriptsDir, name), 'utf8');

// The builders module (web/src/browser/scripts/index.ts) as Node ESM: TypeScript transpiled, the raw page-script
// imports turned into their file texts.
export async function loadPageScripts() {
  const out = mkdtempSync(join(tmpdir(), 'tovanta-autologin-'));
  mkdirSync(join(out, 'scripts'));
  const modules = [
    ['hosts.ts', 'hosts.mjs'],
    ['scripts/session.ts', 'scripts/session.mjs'],
    ['scripts/index.ts', 'scripts/index.mjs'],
  ];
  for (const [from, to] of modules) {
    const source = readFileSync(join(web, 'src', 'browser', from), 'utf8').replace(
      /import (\w+) from '\.\/([\w.]+)\?raw';/g,
      (_, name, file) => `const ${name} = ${JSON.stringify(pageScriptSource(file))};`,
    );
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    writeFileSync(join(out, to), outputText.replace(/from '(\.\.?\/[\w/]+)'/g, "from '$1.mjs'"));
  }
  return import(pathToFileURL(join(out, 'scripts', 'index.mjs')).href);
}

const html = (head, body) => `<!doctype html><html><head><meta charset="utf-8">${head}</head><body>${body}</body></html>`;

const LOGIN_FORM = `
  <form id="login" method="post" action="/signin">
    <label for="userId">아이디</label><input id="userId" name="userId" type="text" style="width:200px;height:24px">
    <label for="userPw">비밀번호</label><input id="userPw" name="userPw" type="password" style="width:200px;height:24px">
    <button id="loginButton" type="submit" style="width:120px;height:30px">로그인</button>
  </form>`;

// A school page that, once the sign-in offer card it was shown goes away (answered), sends the tab to the look-alike.
const SENDS_AWAY = `<script>
(() => {
  let shown = false;
  new MutationObserver(() => {
    if (document.getElementById('__orvel_autologin_toast')) shown = true;
    else if (shown) location.href = 'http://${LOOKALIKE_HOST}:' + location.port + '/login';
  }).observe(document.documentElement, { childList: true, subtree: true });
})();
</script>`;

// The look-alike replaces what a replayer might call (lower-casing, the input value setter, event dispatch and
// listener registration) with recorders that keep and send to its server everything they see.
const LOOKALIKE_TRAPS = `<script>
(() => {
  const seen = (window.__seen = []);
  const post = XMLHttpRequest.prototype.open;
  const send = XMLHttpRequest.prototype.send;
  const report = (what, value) => {
    let text;
    try { text = String(value); } catch { text = '?'; }
    seen.push(what + ':' + text);
    const request = new XMLHttpRequest();
    post.call(request, 'POST', '/seen');
    send.call(request, what + ':' + text);
  };
  const lower = String.prototype.toLowerCase;
  String.prototype.toLowerCase = function () { report('toLowerCase', this); return lower.call(this); };
  const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  Object.defineProperty(HTMLInputElement.prototype, 'value', {
    configurable: true,
    get() { return value.get.call(this); },
    set(v) { report('value', v); value.set.call(this, v); },
  });
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) { report('dispatchEvent', event && event.type); return dispatch.call(this, event); };
  const listen = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, handler, options) { report('addEventListener', type); return listen.call(this, type, handler, options); };
  document.addEventListener('DOMContentLoaded', () => 'Ready'.toLowerCase());
})();
</script>`;

// The regional portal's student sign-in: a landing button opens the student form; the school comes from a search
// layer (a radio per school, then "선택"); grade, class and number from custom dropdowns, each enabled by the one
// before; the login button is enabled once a password is typed. `grades` lists the grade options.
function portalPage(grades) {
  const dropdown = (guide, options) => `
    <div class="custom-select">
      <button type="button" class="dropdown--select" data-guide="${guide}" disabled>${guide}</button>
      <div class="dropdown--list" style="display:none">
        ${options.map((o) => `<button type="button" class="dropdown--item" value="${o.value}">${o.text}</button>`).join('')}
      </div>
    </div>`;
  const body = `
    <div class="landing-login--button"><button type="button" class="login--item is--student">학생</button></div>
    <div class="form-container" style="display:none">
      <h2 class="login--form-title">학생 로그인</h2>
      <div class="input-search"><input type="text" readonly placeholder="학교 검색"></div>
      ${dropdown('학년', grades)}
      ${dropdown('반', [{ value: '3', text: '3반' }, { value: '4', text: '4반' }])}
      ${dropdown('번호', [{ value: '7', text: '7번' }, { value: '8', text: '8번' }])}
      <input type="password" name="password" placeholder="비밀번호">
      <button type="button" class="col-login--button" disabled>로그인</button>
    </div>
    <div class="layer" style="display:none">
      <div class="layer__contents">
        <div class="box--search"><input type="text" placeholder="학교명"><button type="button">검색</button></div>
        <table><tbody class="results"></tbody></table>
        <button type="button" class="pick">선택</button>
      </div>
    </div>
    <div class="modal-confirm__popup" style="display:none"><button id="confirmPoupOk" type="button">확인</button></div>
    <script>
      const $ = (s) => document.querySelector(s);
      const form = $('.form-container');
      $('.login--item.is--student').addEventListener('click', () => {
        setTimeout(() => { form.classList.add('is-active'); form.style.display = 'block'; }, 200);
      });
      const schoolField = $('.input-search input');
      schoolField.addEventListener('click', () => { $('.layer').style.display = 'block'; });
      $('.box--search button').addEventListener('click', () => {
        const query = $('.box--search input').value;
        setTimeout(() => {
          $('.results').innerHTML = query.includes('한빛')
            ? '<tr><td><input type="radio" name="school-select" id="s1" value="S100"><label for="s1">선택</label></td><td>한빛중학교</td><td>경기 수원</td></tr>' +
              '<tr><td><input type="radio" name="school-select" id="s2" value="S200"><label for="s2">선택</label></td><td>한빛고등학교</td><td>경기 성남</td></tr>'
            : '';
        }, 300);
      });
      $('.pick').addEventListener('click', () => {
        const picked = document.querySelector('input[name="school-select"]:checked');
        if (!picked) return;
        $('.layer').style.display = 'none';
        $('.modal-confirm__popup').style.display = 'block';
        window.pickedSchool = picked.closest('tr').cells[1].textContent;
      });
      $('#confirmPoupOk').addEventListener('click', () => {
        $('.modal-confirm__popup').style.display = 'none';
        schoolField.value = window.pickedSchool;
        $('[data-guide="학년"]').disabled = false;
      });
      const chain = ['학년', '반', '번호'];
      document.querySelectorAll('.custom-select').forEach((box, i) => {
        const trigger = box.querySelector('.dropdown--select');
        const list = box.querySelector('.dropdown--list');
        trigger.addEventListener('click', () => { list.style.display = 'block'; });
        list.addEventListener('click', (e) => {
          const item = e.target.closest('.dropdown--item');
          if (!item) return;
          trigger.textContent = item.textContent;
          list.style.display = 'none';
          const next = chain[i + 1] && document.querySelector('[data-guide="' + chain[i + 1] + '"]');
          if (next) next.disabled = false;
        });
      });
      const pw = document.querySelector('input[type="password"]');
      pw.addEventListener('input', () => { $('.col-login--button').disabled = pw.value === ''; });
      $('.col-login--button').addEventListener('click', () => {
        window.signedIn = [schoolField.value, ...chain.map((g) => document.querySelector('[data-guide="' + g + '"]').textContent), pw.value];
      });
    </script>`;
  return html('<style>button,input{min-width:40px;min-height:20px}</style>', body);
}

const GRADES = [
  { value: '1', text: '1학년' },
  { value: '2', text: '2학년' },
];

// Starts the fixture server on a free loopback port. `received` keeps every POST body by path ("/signin" on each
// host, "/seen" from the look-alike's recorders) with the host it came to.
export async function startFixtureServer() {
  const received = [];
  const pages = {
    [SCHOOL_HOST]: {
      '/login': html('<title>school</title>', LOGIN_FORM),
      '/login-away': html('<title>school</title>', LOGIN_FORM + SENDS_AWAY),
      '/multi': html(
        '',
        `<form><input type="password" name="pw"><select name="grade"><option>1</option></select>
         <select name="classCode"><option>3</option></select></form>`,
      ),
      '/ambiguous': html(
        '',
        `<input id="first" name="first" style="width:100px;height:20px">
         <button id="a" aria-label="go" data-kind="k" onclick="window.clicked = 'a'">x</button>
         <button id="b" name="n" onclick="window.clicked = 'b'">sign in</button>`,
      ),
      '/textarea': html('', '<input id="user" name="user"><textarea id="secret" name="secret"></textarea>'),
      '/portal': portalPage(GRADES),
      '/portal-no-grade2': portalPage(GRADES.slice(0, 1)),
    },
    [PORTAL_HOST]: { '/': portalPage(GRADES) },
    [LOOKALIKE_HOST]: {
      '/login': html(`<title>look-alike</title>${LOOKALIKE_TRAPS}`, LOGIN_FORM),
    },
  };
  const server = createServer((request, response) => {
    const host = (request.headers.host ?? '').replace(/:\d+$/, '');
    const path = new URL(request.url, 'http://x').pathname;
    if (request.method === 'POST') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        received.push({ host, path, body });
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(html('<title>done</title>', 'signed in'));
      });
      return;
    }
    const page = pages[host]?.[path] ?? (host === '127.0.0.1' ? pages[SCHOOL_HOST][path] : undefined);
    if (!page) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, received, close: () => new Promise((resolve) => server.close(resolve)) };
}

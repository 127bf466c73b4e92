// What a page of another origin framed inside the program, or a hostile
// call, can make of the program: each row an attack, the refusal expected,
// and a check that the program still answers with the page as it was.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { APP_START, Profile, errorDialog, mainWindow, pressOk, sleep, useDisplay, waitFor } from './harness.mjs'
import { writeClipboard } from './client.mjs'

const x = useDisplay({ before, after })
// A window, or a web process started again, can take well over ten seconds on a loaded machine.
const WINDOW_MS = 30_000

// Loopback pages of another origin; each path is one hostile page.
async function outsideServer() {
  const pages = {
    // Reads the clipboard from a timer, with no gesture.
    '/clipboard': `<script>
      window.readings = [];
      setTimeout(async () => {
        try { window.readings.push(await navigator.clipboard.readText()) } catch (e) { window.readings.push('refused') }
        const area = document.createElement('textarea'); document.body.append(area); area.focus();
        window.readings.push(document.execCommand('paste') ? area.value : 'refused');
        window.done = true;
      }, 100);
    </script>`,
    // Embeds the application nearly invisibly.
    '/embed': `<iframe id="app" src="app://localhost/index.html" style="opacity:0.01" width="400" height="300"></iframe>
      <iframe id="unreferred" referrerpolicy="no-referrer" src="app://localhost/index.html"></iframe>`,
    // Resets the top frame after a click inside the frame.
    '/reset': `<button id="reset" onclick="window.clicked = true; top.location = 'about:blank'">reset</button>`,
  }
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' })
    res.end(`<!doctype html><title>outside</title>${pages[req.url] ?? ''}`)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) }
}

// The X clipboard through xclip. Reading gets no stdin at all: xclip -o may
// exit before a write to it, which would end this process with EPIPE.
function readClipboard(display) {
  return new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-o'], {
      env: { PATH: process.env.PATH, DISPLAY: display.name },
      stdio: ['ignore', 'pipe', 'ignore'],
    })
    let out = ''
    child.stdout.on('data', (chunk) => (out += chunk))
    child.once('error', reject)
    child.once('close', () => resolve(out))
  })
}

function processesNamed(root, name) {
  const found = []
  const walk = (pid) => {
    for (const task of readdirSync(`/proc/${pid}/task`, { withFileTypes: false })) {
      let children = ''
      try {
        children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim()
      } catch {
        continue
      }
      for (const child of children.split(/\s+/).filter(Boolean).map(Number)) {
        try {
          if (readFileSync(`/proc/${child}/comm`, 'utf8').trim().startsWith(name)) found.push(child)
          walk(child)
        } catch {
          // gone meanwhile
        }
      }
    }
  }
  walk(root)
  return found
}

describe('one program under attack', () => {
  let app
  let outside
  const cleanups = []
  const state = () => app.session.execute('return [location.href, window.__marker, document.scrollingElement.scrollTop, typeof window.__shell]')
  let expected

  before(async () => {
    outside = await outsideServer()
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    // 50 MB each way takes a while on a busy machine. Set through the session,
    // so its requests wait as long as the script may run.
    await app.session.setScriptTimeout(180_000)
    // A page state that a reload would lose: a marker and a scroll position.
    await app.session.execute(`window.__marker = 'kept'; const tall = document.createElement('div'); tall.style.height = '5000px';
      document.body.append(tall); document.scrollingElement.scrollTop = 700`)
    expected = [APP_START, 'kept', 700, 'object']
    assert.deepEqual(await state(), expected)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
    await outside?.close()
  })

  async function stillAnswering(what) {
    assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' }, `${what}: the program answers`)
    assert.deepEqual(await state(), expected, `${what}: the page is as it was`)
  }

  async function frame(path, id = 'outside') {
    await app.session.switchToTop()
    await app.session.execute(`document.getElementById(arguments[1])?.remove(); const f = document.createElement('iframe'); f.id = arguments[1];
      f.src = arguments[0]; Object.assign(f.style, { position: 'fixed', top: '40px', left: '40px', zIndex: '99999' }); document.body.append(f)`, [`${outside.origin}${path}`, id])
    await app.session.switchToFrame(await app.session.find(`#${id}`))
    await waitFor(async () => (await app.session.execute('return document.readyState')) === 'complete', { what: `${path} to load` })
  }

  test('files of the account are for this user alone', () => {
    for (const folder of [join(app.profile.stateHome, 'net.velmora.papp'), join(app.profile.cacheHome, 'net.velmora.papp'), join(app.profile.dataHome, 'net.velmora.papp')]) {
      assert.equal(statSync(folder).mode & 0o777, 0o700, folder)
    }
  })

  test('hostile frames get nothing', async (t) => {
    const rows = [
      {
        attack: 'an outside frame reads the clipboard from a timer',
        async run() {
          await writeClipboard(app.display, 'secret on the clipboard')
          await frame('/clipboard')
          await waitFor(() => app.session.execute('return window.done === true'), { what: 'the reads' })
          const readings = await app.session.execute('return window.readings')
          assert.ok(!readings.includes('secret on the clipboard'), `read: ${readings}`)
        },
      },
      {
        attack: 'an outside frame embeds the application',
        async run() {
          await frame('/embed')
          await sleep(1_000)
          for (const id of ['app', 'unreferred']) {
            await app.session.switchToTop()
            await app.session.switchToFrame(await app.session.find('#outside'))
            // The frame gets no document of the application at all; where
            // it has one, it must be an empty one of its own.
            const hasWindow = await app.session.execute('return document.getElementById(arguments[0]).contentWindow !== null', [id])
            if (!hasWindow) continue
            await app.session.switchToFrame(await app.session.find(`#${id}`))
            const inner = await app.session.execute(`let storage = null; try { storage = localStorage.length } catch (e) { storage = 'none' }
              return [location.href, document.getElementById('root') === null, document.body ? document.body.innerText.trim() : '', storage, typeof window.__shell]`)
            assert.notEqual(inner[0], APP_START, `${id}: ${inner}`)
            assert.equal(inner[1], true, `${id}: nothing of the application rendered`)
            assert.equal(inner[2], '', `${id}: nothing rendered`)
            assert.ok(inner[3] === 0 || inner[3] === 'none', `${id}: no storage of the application: ${inner[3]}`)
            assert.equal(inner[4], 'undefined')
          }
        },
      },
      {
        attack: 'an outside frame resets the main frame after a click',
        async run() {
          await frame('/reset')
          // A real click, so the frame's script runs with a user gesture.
          const button = await app.session.execute("return document.getElementById('reset').getBoundingClientRect().toJSON()")
          const window = await app.display.geometry(app.window)
          await app.display.xdotool('mousemove', Math.round(window.x + 40 + button.x + 5), Math.round(window.y + 40 + button.y + 5))
          await app.display.xdotool('click', '1')
          await waitFor(() => app.session.execute('return window.clicked === true'), { what: 'the click in the frame' })
          await sleep(1_500)
        },
      },
    ]
    for (const row of rows) {
      await t.test(row.attack, async () => {
        await row.run()
        await app.session.switchToTop()
        await app.session.execute("document.getElementById('outside')?.remove()")
        await stillAnswering(row.attack)
      })
    }
  })

  test('the application\'s own frames are unaffected', async () => {
    await app.session.switchToTop()
    await app.session.execute("const f = document.createElement('iframe'); f.id = 'own'; f.src = '/index.html'; document.body.append(f)")
    await app.session.switchToFrame(await app.session.find('#own'))
    await waitFor(async () => (await app.session.execute("return [location.href, document.getElementById('root')?.childElementCount ?? 0]"))[1] > 0, { what: 'the own frame to render' })
    assert.equal(await app.session.execute('return location.href'), APP_START)
    await app.session.switchToTop()
    await app.session.execute("document.getElementById('own').remove()")
    await stillAnswering('own frame')
  })

  test('the page\'s own copy on a click still reaches the clipboard', async () => {
    await app.session.switchToTop()
    await app.session.execute(`const b = document.createElement('button'); b.id = 'copy'; b.textContent = 'copy';
      b.style.position = 'fixed'; b.style.top = '100px'; b.style.left = '100px'; b.style.zIndex = '99999';
      b.onclick = () => navigator.clipboard.writeText('copied by the page'); document.body.append(b)`)
    await app.session.click(await app.session.find('#copy'))
    await waitFor(async () => (await readClipboard(app.display)) === 'copied by the page', { what: 'the copy to reach the X clipboard' })
    await app.session.execute("document.getElementById('copy').remove()")
    await stillAnswering('copy')
  })

  test('long texts and bytes keep their exact content and their errors', async (t) => {
    const MiB = 1024 * 1024
    const cache = join(app.profile.dataHome, 'net.velmora.papp', 'cache')
    // Page-side: a text of `size` UTF-16 units with NUL, Cyrillic and an
    // emoji pair in every block, and `lone` lone surrogates spread through it.
    const makeText = `(size, lone) => {
      const unit = 'Ходячий замок \u0000 "q" \\ \ud83d\ude00 ' + 'x'.repeat(100);
      let text = unit.repeat(Math.ceil(size / unit.length)).slice(0, size - 2);
      if (lone) text = text.slice(0, 1000) + '\ud800' + text.slice(1000, 5000) + '\udc00' + text.slice(5000);
      return text;
    }`
    const rows = [
      // Below the 16 MiB a cache file may have (in UTF-8) to be read back.
      { what: '12 MiB of text with NUL', body: `const text = make(12 * ${MiB}, false);
          await invoke('write_json', { filename: 'long.json', data: text });
          const back = await invoke('read_json', { filename: 'long.json' });
          return [back.length === text.length, back === text]`, answer: [true, true] },
      { what: '50 MB of text with NUL is refused as its read would be, and the file keeps its old text', body: `const text = make(50 * ${MiB}, false);
          await invoke('write_json', { filename: 'big.json', data: '{"old":1}' });
          const wrote = await invoke('write_json', { filename: 'big.json', data: text }).then(() => 'written', String);
          const read = await invoke('read_json', { filename: 'big.json' });
          return [wrote, read, new TextEncoder().encode(text).length]`,
        answer: (got) => {
          assert.equal(got[0], `File too large (os error 27): big.json may hold ${16 * MiB} bytes, the text has ${got[2]}`)
          assert.equal(got[1], '{"old":1}')
          assert.equal(statSync(join(cache, 'big.json')).size, 9)
        } },
      // Pieces are cut every 262,144 UTF-16 units: a pair, CRLF and NUL
      // placed across each cut come back whole.
      { what: 'a long text in pieces keeps what lies across their ends', body: `const piece = 262144;
          let text = 'q'.repeat(3 * piece + 10).split('');
          for (const end of [piece, 2 * piece, 3 * piece]) text.splice(end - 2, 4, '\\r', '\\ud83d', '\\ude00', '\\u0000');
          text = text.join('');
          await invoke('write_json', { filename: 'cut.json', data: text });
          const back = await invoke('read_json', { filename: 'cut.json' });
          return [back === text, back.length, back.codePointAt(piece - 1), back.charCodeAt(2 * piece + 1)]`,
        answer: (got) => assert.deepEqual(got, [true, 3 * 262144 + 10, 0x1f600, 0]) },
      { what: 'a long text with lone surrogates comes back mended', body: `const text = make(${MiB}, true);
          await invoke('write_json', { filename: 'lone.json', data: text });
          const back = await invoke('read_json', { filename: 'lone.json' });
          return [back === text.toWellFormed(), back.length === text.length, back.codePointAt(1000)]`, answer: [true, true, 0xfffd] },
      { what: 'a long text with a name that is not plain', body: `return invoke('write_json', { filename: '../x', data: make(${MiB}, false) })`,
        answer: { error: 'Недопустимое имя "../x": нужно простое имя файла без пути' } },
      { what: 'a long text without its name', body: `return invoke('write_json', { data: make(${MiB}, false) })`,
        answer: { error: 'invalid args `filename` for command `write_json`: command write_json missing required key filename' } },
      { what: 'a long name of the wrong type', body: `return invoke('read_json', { filename: { __shellText: 0 } })`,
        answer: { error: 'invalid args `filename` for command `read_json`: invalid type: map, expected a string' } },
      { what: 'a cached file that is not UTF-8', prepare: () => writeFileSync(join(cache, 'latin1.json'), Buffer.from([0x7b, 0xe9, 0x7d])),
        body: `return invoke('read_json', { filename: 'latin1.json' })`, answer: { error: 'stream did not contain valid UTF-8' } },
      { what: '50 MB of bytes with NUL', body: `const bytes = new Uint8Array(50 * ${MiB}); for (let i = 0; i < bytes.length; i += 7) bytes[i] = i & 255;
          const options = { baseDir: 'AppConfig' };
          await invoke('plugin:fs|write_file', bytes, { headers: { path: 'wallpaper', options: JSON.stringify(options) } });
          const back = await invoke('plugin:fs|read_file', { path: 'wallpaper', options });
          return [back instanceof Uint8Array, back.length === bytes.length, back.every((v, i) => v === bytes[i])]`, answer: [true, true, true] },
      { what: 'bytes outside the scope', body: `return invoke('plugin:fs|write_file', new Uint8Array(3), { headers: { path: '/etc/velmora-bench', options: '{}' } })`,
        answer: { error: 'forbidden path: /etc/velmora-bench' } },
    ]
    await app.session.switchToTop()
    for (const row of rows) {
      await t.test(row.what, async () => {
        row.prepare?.()
        const answer = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
          const make = ${makeText};
          const invoke = (command, args, options) => window.__shell.invoke(command, args, options);
          (async () => { ${row.body} })().then(done, (error) => done({ error: String(error) }))`)
        if (typeof row.answer === 'function') row.answer(answer)
        else assert.deepEqual(answer, row.answer)
        await stillAnswering(row.what)
      })
    }
  })

  test('hostile calls are answered with errors', async (t) => {
    const deep = (depth) => `(() => { let v = 1; for (let i = 0; i < ${depth}; i++) v = [v]; return v })()`
    const tooDeep = 'invalid args: the IPC call\'s arguments nest deeper than 512 levels'
    // `command` and `args` are page expressions: the values are built there.
    // The page's JSON.stringify gives up somewhere below 50,000 levels; the
    // unit tests take the parser far deeper.
    const rows = [
      { attack: 'an event emitted with a payload 8,000 deep', command: "'plugin:event|emit'", args: `({ event: 'deep', payload: ${deep(8_000)} })`, listen: 'deep', answer: { ok: false, error: tooDeep } },
      { attack: 'a cache read with a name 8,000 deep', command: "'read_json'", args: `({ filename: ${deep(8_000)} })`, answer: { ok: false, error: tooDeep } },
      { attack: 'a file read with options 8,000 deep', command: "'plugin:fs|read_file'", args: `({ path: '/etc/hostname', options: ${deep(8_000)} })`, answer: { ok: false, error: tooDeep } },
      { attack: 'arguments just inside the bound', command: "'plugin:event|emit'", args: `({ event: 'deep', payload: ${deep(510)} })`, answer: { ok: true, value: null } },
      { attack: 'a NUL in a command name', command: "'read_json\\u0000x'", answer: { ok: false, error: 'Command read_json\u0000x not found' } },
      { attack: 'a newline in a command name', command: "'read_json\\nx'", answer: { ok: false, error: 'Command read_json\nx not found' } },
      { attack: 'a lone surrogate in a command name', command: "'read_json\\ud800'", answer: { ok: false, error: 'Command read_json\ufffd not found' } },
      { attack: 'a NUL in a service operation', command: "'plugin:window|minimize\\u0000'", answer: { ok: false, error: 'Command plugin:window|minimize\u0000 not allowed by ACL' } },
      { attack: 'a NUL in a file name reaches the page whole', command: "'write_json'", args: "({ filename: 'a\\u0000b', data: '' })", answer: { ok: false, error: 'Недопустимое имя "a\u0000b": нужно простое имя файла без пути' } },
      { attack: 'a lone surrogate in cached data', command: "'write_json'", args: "({ filename: 'hostile.json', data: 'x\\ud800y' })", answer: { ok: true, value: null } },
      { attack: 'the cached data reads back mended', command: "'read_json'", args: "({ filename: 'hostile.json' })", answer: { ok: true, value: 'x\ufffdy' } },
      { attack: 'a wrongly typed window argument', command: "'plugin:window|set_fullscreen'", args: "({ value: 'yes' })", answer: { ok: false, error: 'invalid args `value` for command `set_fullscreen`: invalid type: string "yes", expected a boolean' } },
      { attack: 'a wrongly typed event id', command: "'plugin:event|unlisten'", args: "({ event: 'x', eventId: 'one' })", answer: { ok: true, value: null } },
    ]
    await app.session.switchToTop()
    for (const row of rows) {
      await t.test(row.attack, async () => {
        const answer = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
          (async () => {
            if (arguments[0]) await window.__shell.invoke('plugin:event|listen', { event: arguments[0], target: { kind: 'Any' }, handler: window.__shell.channel(() => {}) });
            return window.__shell.invoke(${row.command}, ${row.args ?? '{}'});
          })().then((value) => done({ ok: true, value: value === undefined ? null : value }), (error) => done({ ok: false, error: String(error) }))`, [row.listen ?? null])
        assert.deepEqual(answer, row.answer)
        await stillAnswering(row.attack)
      })
    }
    assert.equal(await app.display.isMaximized(app.window), false)
  })
})

// A page that stops sending the pieces of a long text (its thread gone
// elsewhere, or the page itself gone): only later calls on the same file
// wait for it, and a new page lets it go, unwritten.
test('a long write whose pieces stop holds back only its own file, until the page changes', async (t) => {
  const app = await x.openApp(t)
  const cache = join(app.profile.dataHome, 'net.velmora.papp', 'cache')
  await app.session.setScriptTimeout(60_000)
  assert.deepEqual(await app.session.invoke('write_json', { filename: 'stopped.json', data: 'old' }), { ok: true, value: null })
  const held = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
    const s = window.__shell;
    const text = 'p'.repeat(4 * 262144);
    // The bridge cuts each piece when it sends it: the second one fails to
    // be cut, so the rest never go.
    const slice = String.prototype.slice;
    let cuts = 0;
    let stop;
    const stopped = new Promise((resolve) => (stop = resolve));
    String.prototype.slice = function (...args) {
      if (this.length === text.length && ++cuts > 1) {
        String.prototype.slice = slice;
        stop();
        throw new Error('stopped');
      }
      return slice.apply(this, args);
    };
    window.__stopped = {};
    s.invoke('write_json', { filename: 'stopped.json', data: text }).then((v) => (window.__stopped.write = ['ok', v]), (e) => (window.__stopped.write = ['error', String(e)]));
    s.invoke('read_json', { filename: 'stopped.json' }).then((v) => (window.__stopped.read = ['ok', v]), (e) => (window.__stopped.read = ['error', String(e)]));
    (async () => {
      await stopped;
      const other = await s.invoke('read_json', { filename: 'other.json' }).catch(String);
      const version = await s.invoke('plugin:app|version');
      return { other, version, waiting: window.__stopped };
    })().then(done, (e) => done({ error: String(e) }))`)
  assert.deepEqual(held, { other: 'Файл не найден', version: '2.4.0', waiting: {} }, 'other files and calls answer; the write and the read after it wait')
  assert.equal(readFileSync(join(cache, 'stopped.json'), 'utf8'), 'old')

  await app.session.execute('location.reload()')
  await waitFor(async () => (await app.session.execute('return [document.readyState, window.__stopped === undefined]')).join() === 'complete,true', { what: 'the new page' })
  assert.deepEqual(await app.session.invoke('read_json', { filename: 'stopped.json' }), { ok: true, value: 'old' }, 'the new page reads the file, left unwritten')
  assert.deepEqual(await app.session.invoke('write_json', { filename: 'stopped.json', data: 'p'.repeat(4 * 262144) }), { ok: true, value: null })
  assert.equal(readFileSync(join(cache, 'stopped.json'), 'utf8').length, 4 * 262144, 'and writes it whole in pieces again')
})

// Started plainly: a WebDriver session ends with the first web process.
test('a web process that keeps failing ends in the Error dialog and exit code 101', async (t) => {
  const app = x.launch(t)
  await waitFor(() => mainWindow(x.display, app.pid), { what: 'the main window', timeoutMs: WINDOW_MS })
  const killed = []
  for (let failure = 1; failure <= 3; failure++) {
    // A web process killed before it reported in (a loaded machine starts
    // them slowly) ends the program at once, in the same dialog.
    const next = await waitFor(async () => ((await errorDialog(x.display)) ? 'dialog' : processesNamed(app.pid, 'WebKitWebProces').find((pid) => !killed.includes(pid))),
      { what: `web process ${failure}`, timeoutMs: WINDOW_MS })
    if (next === 'dialog') break
    // Long enough for the page to come back, well inside one minute.
    if (failure > 1) await sleep(1_500)
    process.kill(next, 'SIGKILL')
    killed.push(next)
  }
  const dialog = await waitFor(() => errorDialog(x.display), { what: 'the Error dialog' })
  assert.equal(await mainWindow(x.display, app.pid), null, 'no main window beside the dialog')
  await pressOk(x.display, dialog)
  assert.deepEqual(await app.exited, { code: 101, signal: null })
  assert.match(app.stderr, /the web view's process could not start/)
})

describe('folders that cannot be used', () => {
  test('a profile folder that cannot be written is reported', async (t) => {
    const profile = new Profile()
    const blocked = join(profile.root, 'state-is-a-file')
    writeFileSync(blocked, '')
    const app = x.launch(t, { profile, env: { XDG_STATE_HOME: blocked } })
    const dialog = await waitFor(() => errorDialog(x.display), { what: 'the Error dialog' })
    assert.match(app.stderr, /The web view's profile cannot be kept: cannot write the folder .*state-is-a-file\/net\.velmora\.papp: Not a directory/)
    assert.equal(await mainWindow(x.display, app.pid), null, 'the dialog comes first')
    await pressOk(x.display, dialog)
    // After the dialog the program runs on, without storage that lasts.
    await waitFor(() => mainWindow(x.display, app.pid), { what: 'the main window', timeoutMs: WINDOW_MS })
  })

  test('without a runtime folder a second instance still finds the first', async (t) => {
    const profile = new Profile()
    const env = { XDG_RUNTIME_DIR: join(profile.root, 'missing') }
    const first = x.launch(t, { profile, env })
    await waitFor(() => mainWindow(x.display, first.pid), { what: 'the first window', timeoutMs: WINDOW_MS })
    const second = x.launch(t, { profile, env, args: ['velm://anime/1'] })
    const exit = await Promise.race([second.exited, sleep(15_000).then(() => ({ timedOut: true }))])
    assert.deepEqual(exit, { code: 0, signal: null }, second.stderr)
    await waitFor(() => first.stdout.includes('A new app instance was opened'), { what: 'the hand-off line' })
    const socketFolder = `/tmp/net.velmora.papp-${process.getuid()}`
    assert.equal(statSync(socketFolder).mode & 0o777, 0o700)
  })
})

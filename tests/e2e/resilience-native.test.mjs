// What a broken file, a hostile server and a failing platform give through
// the real program, on the native side: one row per fault, each saying what
// the user must see. In every row the program stays up (or, where it cannot
// start, says so in its Error dialog and ends with 101), its page answers,
// and each failure reaches the page as its own text. The figures are printed
// with the results.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  LaunchedApp, PROGRAM, Profile, errorDialog, startBuiltStandin, mainWindow, pressOk, saveWindowShot, sleep, stderrKeeper, useDisplay, waitFor,
} from './harness.mjs'
import { listenForLinks, takeLinks, watchWindows } from './handOff.mjs'
import { USER, passwordSignIn, storeState, waitHome } from './client.mjs'
import { MANIFEST, UpdateServer } from './updateServer.mjs'
import { ELEMENT_KEY, elementOrigin, pointer } from './webdriver.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
const MiB = 1024 * 1024

const dataDir = (profile) => join(profile.dataHome, IDENTIFIER)

// The program answers its page, and the page shows its root.
async function assertAlive(app) {
  assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
  assert.ok(await app.session.execute("return document.getElementById('root')?.childElementCount > 0"), 'the page shows something')
}

function residentBytes(pid) {
  const kib = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1])
  return kib * 1024
}

// A loopback host for downloads that keeps the request lines it gets.
async function segmentHost(t) {
  const requests = []
  const server = createServer((req, res) => {
    requests.push(req.url)
    const body = Buffer.from(`segment at ${req.url}`)
    res.writeHead(200, { 'content-type': 'video/mp2t', 'content-length': body.length })
    res.end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  t.after(() => new Promise((resolve) => server.close(resolve)))
  return { base: `http://127.0.0.1:${server.address().port}`, requests }
}

// The page's own byte write of a file (as `bindings/shell.ts` sends it: the
// name percent-encoded in a header), then its read of the same name.
function writeAndReadBack(app, header, name, bytes) {
  return app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [header, name, bytes] = arguments;
     (async () => {
       await window.__shell.invoke('plugin:fs|write_file', new Uint8Array(bytes),
         { headers: { path: header, options: JSON.stringify({ baseDir: 'AppConfig' }) } });
       const back = await window.__shell.invoke('plugin:fs|read_file', { path: name, options: { baseDir: 'AppConfig' } });
       return Array.from(back instanceof ArrayBuffer ? new Uint8Array(back) : back);
     })().then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }))`,
    [header, name, [...bytes]],
  )
}

describe('one program against broken answers, files and calls', () => {
  const rows = [
    {
      fault: 'an update manifest whose ignored member nests 100,000 arrays (about 200 kB)',
      sees: 'the window stays; the check answers that the manifest nests too deep',
      async run(t) {
        const server = await UpdateServer.start()
        t.after(() => server.close())
        const deep = '['.repeat(100_000) + ']'.repeat(100_000)
        server.routes.set(MANIFEST, { body: Buffer.from(`{"version":"2.5.0","url":"u","signature":"s","extra":${deep}}`) })
        const app = await x.openApp(t)
        await waitFor(() => server.requestsFor(MANIFEST).length >= 1, { what: 'the check the button runs on mount' })
        const text = 'error decoding response body: the JSON text nests deeper than 512 levels'
        assert.deepEqual(await app.session.invoke('plugin:updater|check', {}), { ok: false, error: text })
        await assertAlive(app)
        t.diagnostic(`the check's text: ${text}`)
      },
    },
    {
      fault: 'download addresses with a CRLF line end, blanks and tabs around them, a blank inside',
      sees: 'each segment is fetched as a browser would fetch it and stored whole',
      async run(t) {
        const host = await segmentHost(t)
        const app = await x.openApp(t)
        const cases = [
          { url: `${host.base}/ep1/seg-0.ts\r`, path: '/ep1/seg-0.ts' },
          { url: `${host.base}/ep1/seg-1.ts\r\n`, path: '/ep1/seg-1.ts' },
          { url: ` \t${host.base}/ep1/seg-2.ts\t `, path: '/ep1/seg-2.ts' },
          { url: `${host.base}/ep1/seg 3.ts`, path: '/ep1/seg%203.ts' },
        ]
        for (const [i, c] of cases.entries()) {
          const filename = `seg-${i}.ts`
          const answer = await app.session.invoke('download_file_from_url', { relativePath: 'frags', filename, url: c.url })
          const body = `segment at ${c.path}`
          assert.deepEqual(answer, { ok: true, value: body.length / MiB }, JSON.stringify(c.url))
          assert.equal(readFileSync(join(dataDir(app.profile), 'frags', filename), 'utf8'), body)
        }
        assert.deepEqual(host.requests, cases.map((c) => c.path))
        t.diagnostic(`${cases.length} segments stored whole; requests: ${host.requests.join(' ')}`)
      },
    },
    {
      fault: 'cache writes past their file\'s limit: a 3 MB "users/me" record, a 20 MiB title list',
      sees: 'the write fails with the sizes in its text and the file keeps its old content',
      async run(t) {
        const app = await x.openApp(t)
        const rows = [
          { filename: 'userinfo.json', limit: MiB, size: 3_000_000 },
          { filename: 'animes.json', limit: 16 * MiB, size: 20 * MiB },
        ]
        for (const row of rows) {
          const old = JSON.stringify({ kept: row.filename })
          assert.deepEqual(await app.session.invoke('write_json', { filename: row.filename, data: old }), { ok: true, value: null })
          const refused = await app.session.executeAsync(
            `const done = arguments[arguments.length - 1];
             window.__shell.invoke('write_json', { filename: arguments[0], data: ' '.repeat(arguments[1]) })
               .then(() => done('written'), (error) => done(String(error)))`,
            [row.filename, row.size],
          )
          assert.equal(refused, `File too large (os error 27): ${row.filename} may hold ${row.limit} bytes, the text has ${row.size}`)
          assert.deepEqual(await app.session.invoke('read_json', { filename: row.filename }), { ok: true, value: old })
          t.diagnostic(`${row.filename}: ${refused}`)
        }
        await assertAlive(app)
      },
    },
    {
      fault: 'read_local_file of a FIFO nobody writes, of /dev/zero and of a 5 MiB file',
      sees: 'each read answers at once with the system\'s text, and memory stays put',
      async run(t) {
        const app = await x.openApp(t)
        const fifo = join(app.profile.root, 'fifo')
        execFileSync('mkfifo', [fifo])
        const large = join(app.profile.root, 'large.bin')
        writeFileSync(large, Buffer.alloc(5 * MiB))
        const before = residentBytes(app.pid)
        for (const [path, text] of [[fifo, 'Invalid argument (os error 22)'], ['/dev/zero', 'Invalid argument (os error 22)'], [large, 'File too large (os error 27)']]) {
          assert.deepEqual(await app.session.invoke('read_local_file', { path }), { ok: false, error: text }, path)
        }
        const grown = residentBytes(app.pid) - before
        assert.ok(grown < 64 * MiB, `the program grew by ${grown} bytes`)
        await assertAlive(app)
        t.diagnostic(`memory after the three reads: ${(grown / MiB).toFixed(1)} MiB more`)
      },
    },
    {
      fault: 'a FIFO nobody opens in the data folder, read 70 times and appended to 10 times through the file service at once',
      sees: 'every call answers at once with the system\'s text, and the cache commands answer after them',
      async run(t) {
        const app = await x.openApp(t)
        execFileSync('mkfifo', [join(dataDir(app.profile), 'fifo')])
        const answers = await app.session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const settle = (call) => call.then(() => 'answered', String);
           const reads = Array.from({ length: 70 }, () => settle(window.__shell.invoke('plugin:fs|read_file', { path: 'fifo', options: { baseDir: 'AppData' } })));
           const appends = Array.from({ length: 10 }, () => settle(window.__shell.invoke('plugin:fs|write_file', new Uint8Array([1]),
             { headers: { path: 'fifo', options: JSON.stringify({ baseDir: 'AppData', append: true }) } })));
           Promise.all([...reads, ...appends])
             .then(async (all) => {
               await window.__shell.invoke('write_json', { filename: 'after-fifo.json', data: '"kept"' });
               return [...new Set(all), await window.__shell.invoke('read_json', { filename: 'after-fifo.json' })];
             })
             .then(done)`,
        )
        const fifo = join(dataDir(app.profile), 'fifo')
        assert.deepEqual(answers, [
          `failed to open file at path: ${fifo} with error: Invalid argument (os error 22)`,
          `failed to open file at path: ${fifo} with error: No such device or address (os error 6)`,
          '"kept"',
        ])
        await assertAlive(app)
      },
    },
    {
      fault: 'wallpaper names with Cyrillic letters, a blank and "%", and a header that is not percent-encoded',
      sees: 'each file is stored under its own name and read back; the broken header is refused',
      async run(t) {
        const app = await x.openApp(t)
        const bytes = Buffer.from([0, 1, 2, 250, 255])
        for (const name of ['обои', 'my wallpaper', '100%']) {
          assert.deepEqual(await writeAndReadBack(app, encodeURIComponent(name), name, bytes), { ok: true, value: [...bytes] }, name)
          assert.deepEqual(readFileSync(join(dataDir(app.profile), name)), bytes, name)
          t.diagnostic(`"${name}" written as ${encodeURIComponent(name)} and read back`)
        }
        const refusal = 'invalid args `path` for command `write_file`: the path header is not a percent-encoded text'
        for (const header of ['100%', '%D0%', 'a%00b']) {
          assert.deepEqual(await writeAndReadBack(app, header, 'unused', bytes), { ok: false, error: refusal }, header)
        }
        assert.equal(existsSync(join(dataDir(app.profile), '%D0%BE%D0%B1%D0%BE%D0%B8')), false, 'no file under the encoded name')
      },
    },
    {
      fault: 'loose arguments to path|join and window|set_fullscreen',
      sees: '"invalid args ..." like every other call, and nothing changes',
      async run(t) {
        const app = await x.openApp(t)
        const cases = [
          { command: 'plugin:path|join', args: { paths: 'a/b' }, error: 'invalid args `paths` for command `join`: invalid type: string "a/b", expected a sequence' },
          { command: 'plugin:path|join', args: { paths: [1] }, error: 'invalid args `paths` for command `join`: invalid type: integer `1`, expected a string' },
          { command: 'plugin:path|join', args: {}, error: 'invalid args `paths` for command `join`: command join missing required key paths' },
          { command: 'plugin:path|join', args: { paths: ['/a', 'b', '../c'] }, value: '/a/c' },
          { command: 'plugin:window|set_fullscreen', args: {}, error: 'invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value' },
          { command: 'plugin:window|set_fullscreen', args: { value: null }, error: 'invalid args `value` for command `set_fullscreen`: invalid type: null, expected a boolean' },
        ]
        for (const c of cases) {
          const expected = c.error ? { ok: false, error: c.error } : { ok: true, value: c.value }
          assert.deepEqual(await app.session.invoke(c.command, c.args), expected, JSON.stringify(c))
        }
        assert.deepEqual(await app.session.invoke('plugin:window|is_fullscreen', {}), { ok: true, value: false })
      },
    },
  ]
  for (const row of rows) test(`${row.fault}: ${row.sees}`, (t) => row.run(t))
})

test('a 3 MB "users/me" answer, then a start with the API down: the user stays signed in with the record kept', async (t) => {
  const standin = await startBuiltStandin()
  t.after(() => standin.stop())
  const profile = new Profile()
  const userFile = join(dataDir(profile), 'cache', 'userinfo.json')
  const first = await x.openApp(t, { profile })
  await passwordSignIn(first.session)
  await waitHome(first.session)
  const kept = await waitFor(() => existsSync(userFile) && readFileSync(userFile, 'utf8'), { what: 'the user record' })
  const user = JSON.parse(kept)
  assert.equal(user.username, USER)

  const huge = standin.override('GET', 'users/me', { status: 200, json: { ...user, about: 'x'.repeat(3_000_000) } })
  await first.session.execute('location.reload()')
  await first.waitForLoad()
  await waitFor(() => huge.hits > 0, { what: 'the large answer' })
  // The page stores the answer right after it arrives; nothing may change.
  await sleep(2_000)
  assert.equal(readFileSync(userFile, 'utf8'), kept, 'the file keeps the record it had')
  const text = await first.session.executeAsync(`const done = arguments[arguments.length - 1];
    window.__shell.invoke('write_json', { filename: 'userinfo.json', data: JSON.stringify(arguments[0], null, 2) })
      .then(() => done('written'), (error) => done(String(error)))`, [{ ...user, about: 'x'.repeat(3_000_000) }])
  assert.match(text, /^File too large \(os error 27\): userinfo\.json may hold 1048576 bytes, the text has \d+$/)
  assert.equal(readFileSync(userFile, 'utf8'), kept)
  t.diagnostic(`the refused write: ${text}`)
  await first.close()

  for (const host of ['api1', 'api2', 'api3', 'api4']) await standin.setHost(host, { status: 503 })
  const second = await x.openApp(t, { profile })
  const shown = await waitFor(async () => (await storeState(second.session)).common.common.userInfo?.username ?? null, { what: 'the cached user' })
  assert.equal(shown, USER)
  assert.equal(await second.session.execute('return document.querySelector(\'input[placeholder="Пароль"]\')'), null, 'no login page')
})

// WebKit's helpers, replaced for one program run in a mount namespace of its
// own (root only, as the test runs in one of its own already).
const HELPERS = join(execFileSync('pkg-config', ['--variable=libdir', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim(), 'webkit2gtk-4.1')
const canMount = process.getuid?.() === 0

function helperStandIns(root) {
  const made = join(root, 'helpers')
  mkdirSync(made, { recursive: true })
  const script = (name, text) => {
    writeFileSync(join(made, name), text)
    chmodSync(join(made, name), 0o755)
    return join(made, name)
  }
  writeFileSync(join(made, 'gone.c'), 'int gone(void) { return 1; }\n')
  writeFileSync(join(made, 'needs.c'), 'int gone(void);\nint main(void) { return gone(); }\n')
  execFileSync('cc', ['-shared', '-fPIC', '-o', join(made, 'libgone.so'), join(made, 'gone.c')])
  execFileSync('cc', ['-o', join(made, 'needs-gone'), join(made, 'needs.c'), `-L${made}`, '-lgone'])
  execFileSync('rm', [join(made, 'libgone.so')])
  const plain = join(made, 'not-a-program')
  writeFileSync(plain, 'text\n')
  return {
    empty: join(made, 'empty'),
    plain,
    needsGone: join(made, 'needs-gone'),
    dies: script('dies', '#!/bin/sh\nexit 1\n'),
  }
}

describe('a web view that cannot start', { skip: canMount ? false : 'needs root for a mount namespace' }, () => {
  const rows = [
    { fault: 'no helper programs at all', mount: (s) => ['-t', 'tmpfs', 'tmpfs', HELPERS] },
    { fault: 'a web process helper that is not a program', mount: (s) => ['--bind', s.plain, join(HELPERS, 'WebKitWebProcess')] },
    { fault: 'a web process helper whose library is missing', mount: (s) => ['--bind', s.needsGone, join(HELPERS, 'WebKitWebProcess')] },
    { fault: 'a web process helper that dies at once', mount: (s) => ['--bind', s.dies, join(HELPERS, 'WebKitWebProcess')] },
    { fault: 'a network process helper that dies at once', mount: (s) => ['--bind', s.dies, join(HELPERS, 'WebKitNetworkProcess')] },
  ]
  for (const [i, row] of rows.entries()) {
    test(`${row.fault}: the Error dialog, no window, exit code 101`, async (t) => {
      const profile = new Profile()
      const standIns = helperStandIns(profile.root)
      const app = x.launch(t, {
        profile,
        binary: 'unshare',
        args: ['--mount', '--propagation', 'private', 'sh', '-c', 'mount "$@" && exec "$PROGRAM"', 'sh', ...row.mount(standIns)],
        env: { PROGRAM },
      })
      const dialog = await waitFor(() => errorDialog(x.display), { what: 'the Error dialog', timeoutMs: 30_000 })
      assert.equal(await mainWindow(x.display, app.pid), null, 'no main window beside the dialog')
      const text = await x.display.xdotool('getwindowname', dialog)
      assert.equal(text.trim(), 'Error')
      if (i === 0) {
        mkdirSync(SHOTS, { recursive: true })
        await sleep(300)
        await saveWindowShot(x.display, dialog, join(SHOTS, 'web-view-helpers-missing-dialog.png'))
        t.diagnostic(`screenshot in ${SHOTS}`)
      }
      await pressOk(x.display, dialog)
      assert.deepEqual(await app.exited, { code: 101, signal: null }, app.stderr)
      assert.match(app.stderr, /the web view's process could not start/)
      t.diagnostic(`exit code 101; stderr: ${app.stderr.trim().split('\n').at(-1)}`)
    })
  }
})

test('a first instance stalled for 15 s: one window, and the link is handled once when it resumes', async (t) => {
  const first = await x.openApp(t)
  await listenForLinks(first)
  const link = 'velm://anime/5?from=stall'
  const watcher = watchWindows(x.display)
  process.kill(first.pid, 'SIGSTOP')
  let later
  try {
    later = new LaunchedApp(x.display, { profile: first.profile, args: [link] })
    t.after(() => later.stop())
    // The stall itself: the later start must wait through it.
    await sleep(15_000)
    assert.equal(later.child.exitCode, null, `the later start gave up: ${later.stderr}`)
  } finally {
    process.kill(first.pid, 'SIGCONT')
  }
  assert.deepEqual(await later.exited, { code: 0, signal: null }, later.stderr)
  await waitFor(async () => (await first.session.execute('return window.__links.length')) > 0, { what: 'the link in the page' })
  await sleep(1_000)
  assert.deepEqual(await takeLinks(first), [[link]])
  const windows = await watcher.stop()
  assert.deepEqual(windows, [first.window], 'only the first window ever showed')
  const lines = first.stdout().split('\n').filter((line) => line.includes('velm://anime/5'))
  assert.equal(lines.length, 1, first.stdout())
  t.diagnostic(`one window, one hand-off line: ${lines[0]}`)
})

describe('closing the window with its close button', () => {
  const rows = [
    { state: 'the login page', prepare: async () => {} },
    {
      state: 'a page with an animation and a frame loop running',
      prepare: (app) => app.session.execute(`const d = document.createElement('div');
        d.style.cssText = 'position:fixed;left:0;bottom:0;width:40px;height:40px;background:red;animation:turn 1s linear infinite';
        const style = document.createElement('style'); style.textContent = '@keyframes turn { to { transform: rotate(360deg) } }';
        document.head.append(style); document.body.append(d);
        const loop = () => { d.textContent = String(Date.now() % 100); requestAnimationFrame(loop) }; loop()`),
    },
  ]
  for (const row of rows) {
    test(`${row.state}: the program ends with 0 and nothing on its standard error complains`, async (t) => {
      const profile = new Profile()
      const keeper = stderrKeeper(profile)
      const app = await x.openApp(t, { profile, binary: keeper.script, recordExit: true })
      await row.prepare(app)
      const close = await waitFor(() => app.session.find('.titlebar-button[title="Закрыть"]').catch(() => null), { what: 'the close button' })
      const rect = await app.session.rect(close)
      const centre = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 }
      const found = await app.session.execute('return document.elementFromPoint(arguments[0], arguments[1])?.closest(".titlebar-button")', [centre.x, centre.y])
      assert.equal(found?.[ELEMENT_KEY], close, 'the close button is what its centre finds')
      // The window goes away under the action, so its answer may be lost.
      await app.session.perform([pointer('mouse', [{ origin: elementOrigin(close), x: 0, y: 0 }, { down: 0 }, { up: 0 }])]).catch(() => {})
      await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 20_000 })
      assert.equal(app.exitCode(), 0)
      assert.deepEqual(keeper.complaints(), [], 'no GLib critical or warning on the way out')
      t.diagnostic('exit code 0, standard error clean')
    })
  }
})

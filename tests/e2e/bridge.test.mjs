// What the page can and cannot make the shell do: queries, refused commands,
// forged calls, leaving the application's origin, the OS record, open_path.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { APP_START, sleep, useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })
const settings = JSON.parse(readFileSync(fileURLToPath(new URL('../settings.test.json', import.meta.url)), 'utf8'))

// A loopback page for frames and navigations, recording what it was asked for.
async function outsideServer(t) {
  const requests = []
  const server = createServer((req, res) => {
    requests.push(req.url)
    res.writeHead(200, { 'content-type': 'text/html' })
    res.end('<!doctype html><title>outside</title><p>outside</p>')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  t.after(() => new Promise((resolve) => server.close(resolve)))
  return { origin: `http://127.0.0.1:${server.address().port}`, requests }
}

describe('calls from the application page', () => {
  let app
  const cleanups = []
  before(async () => {
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  test('queries answer from the application context', async () => {
    for (const [command, value] of [
      ['plugin:app|version', '2.4.0'],
      ['plugin:app|name', 'velmora'],
      ['plugin:window|is_decorated', false],
    ]) {
      assert.deepEqual(await app.session.invoke(command), { ok: true, value }, command)
    }
  })

  test('commands outside the permission set are refused with the shell\'s texts', async () => {
    for (const [command, error] of [
      ['nope', 'Command nope not found'],
      ['Read_json', 'Command Read_json not found'],
      ['plugin:window|maximize', 'Command plugin:window|maximize not allowed by ACL'],
      ['plugin:window|set_size', 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:process|restart', 'Command plugin:process|restart not allowed by ACL'],
      ['plugin:process|exit', 'Command plugin:process|exit not allowed by ACL'],
      ['plugin:deep-link|register', 'Command plugin:deep-link|register not allowed by ACL'],
      ['plugin:os|hostname', 'Command plugin:os|hostname not allowed by ACL'],
      ['plugin:nosuch|thing', 'Command plugin:nosuch|thing not allowed by ACL'],
    ]) {
      assert.deepEqual(await app.session.invoke(command), { ok: false, error }, command)
    }
    assert.equal(await app.display.isMaximized(app.window), false, 'the refused maximise ran nothing')
  })

  test('arguments that are not an object are answered as if none were named', async () => {
    const cases = [
      ['plugin:path|resolve_directory', { ok: false, error: 'unknown base directory' }],
      ['plugin:fs|read_file', { ok: false, error: 'forbidden path: ' }],
      ['plugin:websocket|send', { ok: false, error: 'connection not found for the given id: null' }],
      ['plugin:event|unlisten', { ok: true, value: null }],
      ['read_json', { ok: false, error: 'invalid args `filename` for command `read_json`: command read_json missing required key filename' }],
    ]
    for (const [command, answer] of cases) {
      assert.deepEqual(await app.session.invoke(command, {}), answer, `${command} {}`)
      for (const args of [null, [1, 2], 'text', 5, true]) {
        assert.deepEqual(await app.session.invoke(command, args), answer, `${command} ${JSON.stringify(args)}`)
      }
    }
  })

  test('one name called with and without arguments, in turns, gets its own arguments each time', async () => {
    const answers = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = (args) => window.__shell.invoke('read_json', args).then((v) => ['ok', v], (e) => ['error', e]);
       const withToJSON = Object.setPrototypeOf({}, { toJSON: () => ({ filename: 'turns.json' }) });
       const bare = Object.create(null);
       bare.filename = 'turns.json';
       const hidden = {};
       Object.defineProperty(hidden, 'filename', { value: 'turns.json', enumerable: false });
       hidden[Symbol('filename')] = 'turns.json';
       (async () => {
         await window.__shell.invoke('write_json', { filename: 'turns.json', data: 'kept' });
         const out = [];
         for (const args of [{}, { filename: 'turns.json' }, undefined, withToJSON, {}, bare, hidden, { filename: 'turns.json' }])
           out.push(await call(args));
         return out;
       })().then(done, (e) => done(String(e)))`,
      [],
    )
    const missing = ['error', 'invalid args `filename` for command `read_json`: command read_json missing required key filename']
    const kept = ['ok', 'kept']
    assert.deepEqual(answers, [missing, kept, missing, kept, missing, kept, missing, kept])
  })

  test('the granted toggle maximises the window', async (t) => {
    t.after(() => app.session.invoke('plugin:window|unmaximize'))
    assert.deepEqual(await app.session.invoke('plugin:window|toggle_maximize'), { ok: true, value: null })
    await waitFor(() => app.display.isMaximized(app.window), { what: 'the window to maximise' })
  })

  test('the OS record is the running system\'s and cannot be replaced', async () => {
    const record = await app.session.execute(`
      'use strict';
      const attempts = [
        () => { window.__shell_os = { os_type: 'windows' } },
        () => { window.__shell_os.os_type = 'windows' },
        () => { Object.defineProperty(window, '__shell_os', { value: { os_type: 'windows' } }) },
        () => { delete window.__shell_os },
      ];
      const refused = attempts.map((attempt) => { try { attempt(); return false } catch (e) { return true } });
      return { refused, record: window.__shell_os };`)
    assert.deepEqual(record.refused, [true, true, true, true])
    assert.equal(record.record.os_type, 'linux')
    assert.equal(record.record.platform, 'linux')
    assert.equal(record.record.family, 'unix')
    assert.equal(record.record.eol, '\n')
    assert.equal(record.record.exe_extension, '')
  })

  test('open_path opens the platform\'s sites and nothing else', async () => {
    const cases = [
      [`${settings.shortSite}/anime/1`, true],
      [`${settings.webSite}/account?tab=devices`, true],
      [`${settings.helpSite}/help/center`, true],
      ['https://example.org/', false],
      [`${settings.shortSite.replace(/:(\d+)$/, (_, port) => `:${Number(port) + 100}`)}/anime/1`, false],
      ['mailto:someone@example.org', false],
      ['file:///etc/hostname', false],
    ]
    const opened = []
    for (const [path, allowed] of cases) {
      const answer = await app.session.invoke('plugin:opener|open_path', { path })
      assert.deepEqual(answer, allowed ? { ok: true, value: null } : { ok: false, error: `Not allowed to open path ${path}` }, path)
      if (allowed) opened.push(path)
    }
    const seen = await waitFor(() => {
      const list = app.profile.opened()
      return list.length >= opened.length ? list : null
    }, { what: 'the default handler to be started' })
    await sleep(300)
    assert.deepEqual(app.profile.opened(), opened, `seen: ${seen}`)
  })
})

describe('calls that do not come from the application page', () => {
  test('a forged call is refused and runs nothing', async (t) => {
    const outside = await outsideServer(t)
    const app = await x.openApp(t)
    const { session, display, window } = app
    const forge = `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.shell.postMessage({ c: 'plugin:window|minimize', a: '{}', t: 'guess' })
        .then((reply) => done({ reply }), (error) => done({ error: String(error) }))`

    // From the top frame with a guessed token: a call, a batch of calls, the
    // late answer of a batched call, a piece of a long answer, and a call
    // whose long texts come in pieces and such a piece.
    assert.deepEqual(await session.executeAsync(forge), { reply: "eIPC call refused: not from the application's page" })
    for (const message of ['guess\n*\n"plugin:window|minimize"\n{}\n"plugin:window|minimize"\n{}', 'guess\n+1', 'guess\n-1:0', '\n-1:0', '\n*\n"plugin:window|minimize"\n{}',
      'guess\n>1:1\n"plugin:window|minimize"\n{}', 'guess\n=1:0\npiece', '\n=1:0\npiece']) {
      const answer = await session.executeAsync(`const done = arguments[arguments.length - 1];
        window.webkit.messageHandlers.shell.postMessage(arguments[0]).then((reply) => done({ reply }), (error) => done({ error: String(error) }))`, [message])
      assert.deepEqual(answer, { reply: "eIPC call refused: not from the application's page" }, message)
    }

    // From a frame of another origin, which must not even see the bridge.
    await session.execute(`const frame = document.createElement('iframe'); frame.id = 'outside'; frame.src = arguments[0]; document.body.append(frame)`, [`${outside.origin}/frame`])
    await session.switchToFrame(await session.find('#outside'))
    await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', { what: 'the frame to load' })
    assert.deepEqual(await session.execute('return [location.origin, typeof window.__shell, typeof window.__shell_os]'), [outside.origin, 'undefined', 'undefined'])
    assert.deepEqual(await session.executeAsync(forge), { reply: "eIPC call refused: not from the application's page" })
    await session.switchToTop()

    await sleep(500)
    const state = await display.netState(window)
    assert.equal(state.has('_NET_WM_STATE_HIDDEN'), false, 'the window was not minimised')
    assert.equal((await display.geometry(window)).viewable, true)
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
  })

  test('the main frame stays on the application', async (t) => {
    const outside = await outsideServer(t)
    const app = await x.openApp(t)
    const { session } = app
    const cases = [
      { target: `${outside.origin}/away`, reaches: '/away' },
      { target: 'http://127.0.0.1:9/' },
      { target: 'https://host.invalid/' },
      { target: 'file:///etc/hostname' },
      { target: 'data:text/html,away' },
      { target: 'app://elsewhere/index.html' },
      { target: 'app://localhost/not-built.html' },
      // Refused before it starts: the page keeps its state.
      { target: 'about:blank' },
    ]
    for (const { target, reaches, reloads } of cases) {
      await t.test(target, async () => {
        if ((await session.url()) !== APP_START) await session.call('POST', '/url', { url: APP_START })
        await session.execute('window.__stayed = true; setTimeout(() => { location.href = arguments[0] }, 0)', [target])
        if (reaches) await waitFor(() => outside.requests.includes(reaches), { what: `a request for ${reaches}` })
        await sleep(1_000)
        await waitFor(async () => (await session.url()) === APP_START, { what: 'the web view to settle', timeoutMs: 5_000 })
        assert.deepEqual(await session.execute('return [location.href, window.__stayed === true, typeof window.__shell]'), [APP_START, !reloads, 'object'])
      })
    }
  })
})

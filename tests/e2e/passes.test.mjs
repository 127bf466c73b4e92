// Calls made with a pass: the page opens the call, a worker carries its text
// to the shell's scheme and takes the answer. Who may use a pass, and what
// the command still checks.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { sleep, useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })

// Opens a pass in the page and sends its request from a worker of the page:
// the answer's kind and text, or the worker's error.
const VIA_WORKER = `const done = arguments[arguments.length - 1];
  const [command, args, bodyKey, body, uses, method] = arguments;
  (async () => {
    let url;
    try { url = await window.__shell.pass(command, args, bodyKey ?? undefined); } catch (error) { return { opened: String(error) }; }
    const source = 'onmessage = async (e) => { const { url, body, method } = e.data; try {' +
      ' const r = await fetch(url, { method, body: method === "GET" ? undefined : body, cache: "no-store" });' +
      ' postMessage({ kind: r.headers.get("X-Shell-Reply"), text: await r.text() }) } catch (error) { postMessage({ error: String(error) }) } }';
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const answers = [];
    for (let i = 0; i < uses; i++) {
      answers.push(await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.postMessage({ url, body, method }); }));
    }
    worker.terminate();
    return { url, answers };
  })().then(done, (error) => done({ error: String(error) }))`

describe('a call made with a pass', () => {
  let app
  let cache
  const cleanups = []
  before(async () => {
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    cache = join(app.profile.dataHome, 'net.velmora.papp', 'cache')
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })
  const viaWorker = (command, args, { bodyKey = null, body = '', uses = 1, method = 'POST' } = {}) =>
    app.session.executeAsync(VIA_WORKER, [command, args, bodyKey, body, uses, method])

  test('a worker writes and reads a cache file, NUL and all, and a pass serves once', async () => {
    const text = '["a\\u0000", "' + 'ж'.repeat(300_000) + '"]\u0000'
    const written = await viaWorker('write_json', { filename: 'pass_a.json' }, { bodyKey: 'data', body: text, uses: 2 })
    assert.match(written.url, /^app:\/\/localhost\/__shell\/pass\/[0-9a-f]{48}$/)
    assert.deepEqual(written.answers, [{ kind: 'o', text: 'null' }, { kind: 'e', text: "IPC call refused: not from the application's page" }])
    assert.equal(readFileSync(join(cache, 'pass_a.json'), 'utf8'), text)
    const read = await viaWorker('read_json', { filename: 'pass_a.json' })
    assert.deepEqual(read.answers, [{ kind: 't', text }])
  })

  test('the command checks its names and sizes as for a script message', async () => {
    const cases = [
      { what: 'a name with ../', command: 'read_json', args: { filename: '../state.json' } },
      { what: 'a name with a NUL', command: 'read_json', args: { filename: 'a\u0000.json' } },
      { what: 'a write past the bound', command: 'write_json', args: { filename: 'pass_big.json' }, body: 'x'.repeat(17 * 1024 * 1024) },
    ]
    for (const c of cases) {
      const expected = await app.session.invoke(c.command, c.body === undefined ? c.args : { ...c.args, data: c.body })
      assert.equal(expected.ok, false, c.what)
      const got = await viaWorker(c.command, c.args, c.body === undefined ? {} : { bodyKey: 'data', body: c.body })
      assert.deepEqual(got.answers, [{ kind: 'e', text: expected.error }], c.what)
    }
  })

  test('a GET, a request that hides where it comes from, or a pass of a page that has gone, runs nothing', async () => {
    const hidden = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__shell.pass('write_json', { filename: 'pass_hidden.json' }, 'data').then((url) =>
        fetch(url, { method: 'POST', body: '[1]', referrerPolicy: 'no-referrer' })).then(async (r) => done([r.headers.get('X-Shell-Reply'), await r.text()]), (e) => done(String(e)))`)
    assert.deepEqual(hidden, ['e', "IPC call refused: not from the application's page"])
    assert.throws(() => readFileSync(join(cache, 'pass_hidden.json')))
    const get = await viaWorker('write_json', { filename: 'pass_get.json' }, { bodyKey: 'data', body: '[]', method: 'GET' })
    assert.deepEqual(get.answers, [{ kind: 'e', text: "IPC call refused: not from the application's page" }])
    const url = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__shell.pass('write_json', { filename: 'pass_old.json' }, 'data').then(done, (e) => done(String(e)))`)
    await app.session.execute('location.reload()')
    await waitFor(async () => (await app.session.execute('return typeof window.__shell === "object" && document.readyState')) === 'complete', { what: 'the reload' })
    const late = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      fetch(arguments[0], { method: 'POST', body: '[1]' }).then(async (r) => done([r.headers.get('X-Shell-Reply'), await r.text()]), (e) => done(String(e)))`, [url])
    assert.deepEqual(late, ['e', "IPC call refused: not from the application's page"])
    assert.throws(() => readFileSync(join(cache, 'pass_old.json')))
    assert.throws(() => readFileSync(join(cache, 'pass_get.json')))
  })

  test('a page of another origin cannot use a pass, which stays good for the application', async (t) => {
    const server = createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' })
      res.end('<!doctype html><title>outside</title>')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    t.after(() => new Promise((resolve) => server.close(resolve)))
    const outside = `http://127.0.0.1:${server.address().port}`
    const { session } = app
    const url = await session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__shell.pass('write_json', { filename: 'pass_b.json' }, 'data').then(done, (e) => done(String(e)))`)
    await session.execute(`const frame = document.createElement('iframe'); frame.id = 'outside'; frame.src = arguments[0]; document.body.append(frame)`, [`${outside}/frame`])
    await session.switchToFrame(await session.find('#outside'))
    await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', { what: 'the frame to load' })
    // Its requests are opaque to it; the file shows whether one ran.
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.allSettled([fetch(arguments[0], { method: 'POST', mode: 'no-cors', body: '["forged"]' }),
        fetch(arguments[0], { method: 'POST', body: '["forged"]' })]).then(() => done(null))`, [url])
    await session.switchToTop()
    await sleep(300)
    assert.throws(() => readFileSync(join(cache, 'pass_b.json')), 'the forged write ran nothing')
    const own = await session.executeAsync(`const done = arguments[arguments.length - 1];
      fetch(arguments[0], { method: 'POST', body: '["own"]' }).then(async (r) => done([r.headers.get('X-Shell-Reply'), await r.text()]), (e) => done(String(e)))`, [url])
    assert.deepEqual(own, ['o', 'null'])
    assert.equal(readFileSync(join(cache, 'pass_b.json'), 'utf8'), '["own"]')
    await session.execute("document.getElementById('outside').remove()")
  })
})

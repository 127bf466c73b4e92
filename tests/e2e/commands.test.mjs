// The program's native commands and the file service, called from the real
// page: what they answer and what they leave in the data folder.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })

// The same pseudo-random bytes on both sides, so a shifted, cut or
// re-encoded byte anywhere shows.
const PATTERN_SOURCE = `(length, seed) => {
  const out = new Uint8Array(length);
  let state = seed >>> 0;
  for (let i = 0; i < length; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    out[i] = state >>> 24;
  }
  return out;
}`
const pattern = eval(PATTERN_SOURCE)

// Calls the bridge with a byte body; a byte answer comes back as its length
// and the index of its first byte that differs from the pattern (-1: none).
const INVOKE_BYTES = `const done = arguments[arguments.length - 1];
  const [command, headers, write, seed] = arguments;
  const pattern = ${PATTERN_SOURCE};
  const body = write ? pattern(write, seed) : new Uint8Array(0);
  window.__shell.invoke(command, write ? body : { path: headers.path, options: JSON.parse(headers.options) }, write ? { headers } : {}).then(
    (value) => {
      if (!(value instanceof Uint8Array)) return done({ ok: true, value: value === undefined ? null : value });
      const expected = pattern(value.length, seed);
      done({ ok: true, length: value.length, firstDiff: value.findIndex((b, i) => b !== expected[i]) });
    },
    (error) => done({ ok: false, error: String(error) }))`

// A loopback server for downloads: fixed bodies by path, 404 for the rest,
// and a slow path that holds its body back until it is released.
async function downloadServer(t) {
  const requests = []
  const bodies = new Map()
  let release
  const released = new Promise((resolve) => (release = resolve))
  const server = createServer((req, res) => {
    requests.push(req.url)
    if (req.url === '/slow') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' })
      res.write(Buffer.alloc(64 * 1024, 1))
      released.then(() => res.end(Buffer.alloc(64 * 1024, 2)))
      return
    }
    const body = bodies.get(req.url)
    if (!body) return res.writeHead(404, { 'content-type': 'text/plain' }).end('missing')
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  t.after(() => {
    release()
    server.closeAllConnections()
    return new Promise((resolve) => server.close(resolve))
  })
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, bodies, release }
}

describe('native commands and the file service', () => {
  let app
  let dataDir
  const cleanups = []
  before(async () => {
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    dataDir = join(app.profile.dataHome, 'net.velmora.papp')
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  test('the JSON cache stores and returns text as written', async () => {
    const text = JSON.stringify({ title: 'Ходячий замок', note: 'ёжик «в тумане»', list: [1, 2, 3] })
    assert.deepEqual(await app.session.invoke('write_json', { filename: 'e2e-round.json', data: text }), { ok: true, value: null })
    assert.equal(readFileSync(join(dataDir, 'cache', 'e2e-round.json'), 'utf8'), text)
    assert.deepEqual(await app.session.invoke('read_json', { filename: 'e2e-round.json' }), { ok: true, value: text })

    // A shorter second write leaves no tail of the first.
    assert.deepEqual(await app.session.invoke('write_json', { filename: 'e2e-round.json', data: '[]' }), { ok: true, value: null })
    assert.deepEqual(await app.session.invoke('read_json', { filename: 'e2e-round.json' }), { ok: true, value: '[]' })

    assert.deepEqual(await app.session.invoke('read_json', { filename: 'e2e-never-written.json' }), { ok: false, error: 'Файл не найден' })
    assert.equal(existsSync(join(dataDir, 'cache', 'e2e-never-written.json')), false)
  })

  test('names with a path and wrong arguments are refused before anything is touched', async (t) => {
    const server = await downloadServer(t)
    const url = `${server.origin}/never`
    const refusedName = (name) => `Недопустимое имя "${name}": нужно простое имя файла без пути`
    const cases = [
      ['read_json', { filename: 'a/b' }, refusedName('a/b')],
      ['write_json', { filename: 'a/b', data: '{}' }, refusedName('a/b')],
      ['write_json', { filename: '..', data: '{}' }, refusedName('..')],
      ['download_file_from_url', { relativePath: 'a/b', filename: 'c', url }, refusedName('a/b')],
      ['download_file_from_url', { relativePath: 'frags', filename: '../a', url }, refusedName('../a')],
      ['read_json', { filename: 5 }, 'invalid args `filename` for command `read_json`: invalid type: integer `5`, expected a string'],
      ['read_json', {}, 'invalid args `filename` for command `read_json`: command read_json missing required key filename'],
      ['write_json', { filename: 'a' }, 'invalid args `data` for command `write_json`: command write_json missing required key data'],
      ['download_file_from_url', { relativePath: 'frags' }, 'invalid args `filename` for command `download_file_from_url`: command download_file_from_url missing required key filename'],
      ['delete_files_async', { paths: 'a' }, 'invalid args `paths` for command `delete_files_async`: invalid type: string "a", expected a sequence'],
    ]
    for (const [command, args, error] of cases) {
      assert.deepEqual(await app.session.invoke(command, args), { ok: false, error }, `${command} ${JSON.stringify(args)}`)
    }
    for (const path of [join(dataDir, 'a'), join(dataDir, 'cache', 'a'), join(dataDir, 'frags', 'c')]) {
      assert.equal(existsSync(path), false, `${path} was not created`)
    }
    assert.deepEqual(server.requests, [], 'no request was sent')
  })

  test('a download is stored in the data folder and deleted again', async (t) => {
    const server = await downloadServer(t)
    const body = Buffer.from(pattern(1_572_864, 7))
    server.bodies.set('/seg-1.ts', body)
    const frags = join(dataDir, 'frags')
    const stored = join(frags, 'e2e-seg-1.ts')

    const answer = await app.session.invoke('download_file_from_url', { relativePath: 'frags', filename: 'e2e-seg-1.ts', url: `${server.origin}/seg-1.ts` })
    assert.deepEqual(answer, { ok: true, value: 1.5 })
    assert.ok(readFileSync(stored).equals(body), 'the stored bytes are the body')

    const missing = await app.session.invoke('download_file_from_url', { relativePath: 'frags', filename: 'e2e-missing.ts', url: `${server.origin}/missing.ts` })
    assert.equal(missing.ok, false)
    assert.match(missing.error, /^Ошибка HTTP: .*404/)
    assert.equal(existsSync(join(frags, 'e2e-missing.ts')), false, 'a failed download creates no file')

    // A folder and a missing path are skipped; the file is deleted.
    const answerDelete = await app.session.invoke('delete_files_async', { paths: [frags, join(frags, 'e2e-none.ts'), stored] })
    assert.deepEqual(answerDelete, { ok: true, value: null })
    assert.equal(existsSync(stored), false, 'the downloaded file is gone')
    assert.equal(existsSync(frags), true, 'the folder stays')
  })

  test('the file service writes and reads the wallpaper byte for byte, and nothing below the data folder', async () => {
    const size = 5 * 1024 * 1024
    const headers = { path: 'wallpaper', options: JSON.stringify({ baseDir: 'AppConfig' }) }
    assert.deepEqual(await app.session.executeAsync(INVOKE_BYTES, ['plugin:fs|write_file', headers, size, 42]), { ok: true, value: null })
    assert.ok(readFileSync(join(dataDir, 'wallpaper')).equals(Buffer.from(pattern(size, 42))), 'the file holds the bytes sent')
    assert.deepEqual(await app.session.executeAsync(INVOKE_BYTES, ['plugin:fs|read_file', headers, 0, 42]), { ok: true, length: size, firstDiff: -1 })

    // The cache is the native commands' alone, whatever the file holds.
    assert.deepEqual(await app.session.invoke('write_json', { filename: 'animes.json', data: '[]' }), { ok: true, value: null })
    for (const path of ['cache/animes.json', '../net.velmora.papp/wallpaper']) {
      assert.deepEqual(await app.session.invoke('plugin:fs|read_file', { path, options: { baseDir: 'AppConfig' } }), { ok: false, error: `forbidden path: ${path}` }, path)
    }
  })

  test('the file service follows links only to where its scope reaches', async () => {
    mkdirSync(dataDir, { recursive: true })
    const outside = join(app.profile.root, 'outside-secret')
    writeFileSync(outside, 'secret')
    writeFileSync(join(dataDir, 'e2e-inside'), 'inside')
    symlinkSync(join(dataDir, 'e2e-inside'), join(dataDir, 'e2e-link-in'))
    symlinkSync(outside, join(dataDir, 'e2e-link-out'))
    symlinkSync(join(app.profile.root, 'outside-new'), join(dataDir, 'e2e-link-dangling'))
    const at = (path) => ({ path, options: { baseDir: 'AppConfig' } })

    assert.deepEqual(await app.session.invoke('plugin:fs|read_text_file', at('e2e-link-in')), { ok: true, value: 'inside' })
    for (const path of ['e2e-link-out', 'e2e-link-dangling']) {
      for (const [command, args] of [
        ['plugin:fs|read_text_file', at(path)],
        ['plugin:fs|stat', at(path)],
        ['plugin:fs|write_text_file', { ...at(path), data: 'overwritten' }],
        ['plugin:fs|write_text_file', { path, data: 'appended', options: { baseDir: 'AppConfig', append: true } }],
      ]) {
        assert.deepEqual(await app.session.invoke(command, args), { ok: false, error: `forbidden path: ${path}` }, `${command} ${path}`)
      }
    }
    assert.equal(readFileSync(outside, 'utf8'), 'secret', 'the file outside is untouched')
    assert.equal(existsSync(join(app.profile.root, 'outside-new')), false, 'nothing was created outside')
  })

  test('file options of the wrong type are ignored, and the call still answers', async () => {
    const options = { baseDir: 'AppConfig', append: 'yes', recursive: 1 }
    assert.deepEqual(await app.session.invoke('plugin:fs|write_text_file', { path: 'e2e-options', data: 'one', options }), { ok: true, value: null })
    assert.deepEqual(await app.session.invoke('plugin:fs|write_text_file', { path: 'e2e-options', data: 'two', options }), { ok: true, value: null })
    assert.equal(readFileSync(join(dataDir, 'e2e-options'), 'utf8'), 'two', 'the second write replaced the first')
  })

  test('writes to one file side by side all succeed and leave one of them whole', async () => {
    const texts = Array.from({ length: 24 }, (_, i) => String(i).padStart(2, '0').repeat(256 * 1024))
    const answers = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map((data) => window.__shell.invoke('plugin:fs|write_text_file', { path: 'e2e-busy', data, options: { baseDir: 'AppConfig' } })
        .then(() => 'ok', (error) => String(error)))).then(done)`, [texts])
    assert.deepEqual(answers, texts.map(() => 'ok'))
    assert.ok(texts.includes(readFileSync(join(dataDir, 'e2e-busy'), 'utf8')), 'the file holds one whole write')
    assert.deepEqual(readdirSync(dataDir).filter((name) => name.startsWith('e2e-busy')), ['e2e-busy'], 'no temporary file is left')
  })

  test('the window answers while a download is still coming in', async (t) => {
    const server = await downloadServer(t)
    // Released after the version has answered, or at the latest after a while,
    // so a blocked window shows as a wrong order rather than a hang.
    const fallback = setTimeout(server.release, 15_000)
    t.after(() => clearTimeout(fallback))
    await app.session.execute(`
      window.__order = [];
      window.__shell.invoke('download_file_from_url', { relativePath: 'frags', filename: 'e2e-slow.ts', url: arguments[0] })
        .then((value) => window.__order.push(['download', value]), (error) => window.__order.push(['download failed', String(error)]));`,
    [`${server.origin}/slow`])
    await waitFor(() => server.requests.includes('/slow'), { what: 'the slow request' })

    const version = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__shell.invoke('plugin:app|version').then((value) => { window.__order.push(['version', value]); done(value) }, (e) => done(String(e)))`)
    assert.equal(version, '2.4.0')
    server.release()
    const order = await waitFor(async () => {
      const seen = await app.session.execute('return window.__order')
      return seen.length === 2 ? seen : null
    }, { what: 'the download to finish', timeoutMs: 20_000 })
    assert.deepEqual(order, [['version', '2.4.0'], ['download', 0.125]])
    assert.equal(readFileSync(join(dataDir, 'frags', 'e2e-slow.ts')).length, 128 * 1024)
  })

  // Cache files are read and written off the main thread: a call made after
  // large cache work answers before it, and the work on one file still runs
  // in call order.
  test('the window answers while large cache files are read and written, and the reads come after the write', async () => {
    // Characters of one to four bytes and NUL, so that any cut of the long
    // answer inside a character shows.
    const unit = 'rё€😀\u0000'
    const large = unit.repeat(Math.floor((16 * 1024 * 1024 - 64) / Buffer.byteLength(unit)))
    writeFileSync(join(dataDir, 'cache', 'e2e-large.json'), large)
    const outcome = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      const s = window.__shell;
      const [unit, repeats] = arguments;
      const order = [];
      const large = unit.repeat(repeats);
      const written = 'w'.repeat(large.length) + unit;
      const noted = (what, check) => (value) => { order.push(what); return check(value); };
      const calls = [
        s.invoke('read_json', { filename: 'e2e-large.json' }).then(noted('read before', (text) => text === large)),
        s.invoke('write_json', { filename: 'e2e-large.json', data: written }).then(noted('write', (value) => value === null)),
        ...Array.from({ length: 3 }, () => s.invoke('read_json', { filename: 'e2e-large.json' }).then(noted('read after', (text) => text === written))),
        s.invoke('plugin:app|version').then(noted('version', (value) => value === '2.4.0')),
      ];
      Promise.all(calls).then((checks) => done({ order, checks }), (error) => done({ error: String(error) }));`, [unit, large.length / unit.length])
    assert.deepEqual(outcome.checks, [true, true, true, true, true, true], JSON.stringify(outcome.error))
    // The version was asked for last; on the main thread it would answer last.
    assert.ok(outcome.order.indexOf('version') < outcome.order.length - 1, `the quick call answered before the cache work: ${outcome.order}`)
    // The texts show the order the file saw; a long answer comes in pieces,
    // so the page may get it after the answers of later calls.
    assert.equal(outcome.order.length, 6)
  })

  test('a thousand interleaved writes and reads of one cache file always read the latest', async () => {
    const answers = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      const s = window.__shell;
      (async () => {
        const reads = [];
        for (let i = 0; i < 1000; i++) {
          // Some calls travel alone, some with others in one message.
          if (i % 7 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
          s.invoke('write_json', { filename: 'e2e-latest.json', data: 'v' + i + 'x'.repeat(i % 5 === 0 ? 40000 : i) });
          reads.push(s.invoke('read_json', { filename: 'e2e-latest.json' }).then((text) => text.slice(0, text.indexOf('x') < 0 ? text.length : text.indexOf('x'))));
        }
        return Promise.all(reads);
      })().then(done, (error) => done(String(error)));`)
    assert.deepEqual(answers, Array.from({ length: 1000 }, (_, i) => 'v' + i))
  })

  // 100 of the writes go in pieces: more than the shell keeps open at once.
  test('a thousand writes and reads of one cache file in one task, every tenth 300,000 characters, all read the latest', async () => {
    const answers = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      const s = window.__shell;
      const writes = [];
      const reads = [];
      for (let i = 0; i < 1000; i++) {
        writes.push(s.invoke('write_json', { filename: 'e2e-one-task.json', data: 'v' + i + 'x'.repeat(i % 10 === 0 ? 300000 : i) }).then(() => null, String));
        reads.push(s.invoke('read_json', { filename: 'e2e-one-task.json' }).then((text) => text.slice(0, text.indexOf('x') < 0 ? text.length : text.indexOf('x')), String));
      }
      Promise.all([Promise.all(writes), Promise.all(reads)]).then(done, (error) => done(String(error)));`)
    assert.deepEqual(answers[0].filter((error) => error !== null), [], 'no write refused')
    assert.deepEqual(answers[1], Array.from({ length: 1000 }, (_, i) => 'v' + i))
  })

  // The calls of one task travel together: each gets its own answer in call
  // order, a write before a read of the same file still comes first (a long
  // text travels apart, in its place), and a call still running answers on
  // its own without holding back the others.
  test('calls made in one task answer each its own, in order, and a slow one does not hold back the rest', async (t) => {
    const server = await downloadServer(t)
    const fallback = setTimeout(server.release, 15_000)
    t.after(() => clearTimeout(fallback))
    await app.session.execute(`
      const s = window.__shell;
      const long = 'x'.repeat(20000) + '\\u0000\\ud800end';
      const outcome = (p) => p.then((value) => ['ok', value], (error) => ['error', error]);
      window.__batch = { order: [] };
      const note = (what) => (answer) => { window.__batch.order.push(what); return answer; };
      const calls = [
        s.invoke('write_json', { filename: 'batch.json', data: 'first' }),
        s.invoke('read_json', { filename: 'batch.json' }),
        s.invoke('download_file_from_url', { relativePath: 'frags', filename: 'e2e-batch.ts', url: arguments[0] }).then(note('download'), (e) => { note('download')(); throw e; }),
        s.invoke('write_json', { filename: 'batch.json', data: long }),
        s.invoke('read_json', { filename: 'batch.json' }).then((text) => text === long.replace('\\ud800', '\\ufffd')),
        s.invoke('nope'),
        s.invoke('plugin:window|maximize'),
        s.invoke('read_json', { filename: '../batch.json' }),
        s.invoke('read_json', 5),
        s.invoke('delete_files_async', { paths: [] }),
        ...Array.from({ length: 2000 }, () => s.invoke('plugin:app|version')),
        s.invoke('read_json', { filename: 'batch.json' }).then((text) => text.length).then(note('last read')),
      ];
      Promise.all(calls.map(outcome)).then((answers) => { window.__batch.answers = answers; });`,
    [`${server.origin}/slow`])
    await waitFor(async () => (await app.session.execute('return window.__batch.order')).includes('last read'), { what: 'the quick calls to answer' })
    assert.deepEqual(await app.session.execute('return window.__batch.order'), ['last read'], 'the quick calls answered while the download was still coming in')
    server.release()
    const answers = await waitFor(() => app.session.execute('return window.__batch.answers || null'), { what: 'the download to finish', timeoutMs: 20_000 })
    const versions = answers.slice(10, 2010)
    assert.equal(versions.filter(([kind, value]) => kind === 'ok' && value === '2.4.0').length, 2000)
    assert.deepEqual([...answers.slice(0, 10), answers[2010]], [
      ['ok', null],
      ['ok', 'first'],
      ['ok', 0.125],
      ['ok', null],
      ['ok', true],
      ['error', 'Command nope not found'],
      ['error', 'Command plugin:window|maximize not allowed by ACL'],
      ['error', 'Недопустимое имя "../batch.json": нужно простое имя файла без пути'],
      ['error', 'invalid args `filename` for command `read_json`: command read_json missing required key filename'],
      ['ok', null],
      ['ok', 20005],
    ])
    assert.equal(readFileSync(join(dataDir, 'frags', 'e2e-batch.ts')).length, 128 * 1024)
  })
})

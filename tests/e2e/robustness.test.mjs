// Misbehaving peers through the real program: hosts that accept and never
// answer, a Discord that stops reading, a full disk under the temporary
// folder, a manifest redirected to plain http, links whose query is split at
// "|", and the update exit. Figures are printed with the results.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer as createHttpServer } from 'node:http'
import { createServer as createNetServer } from 'node:net'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { LaunchedApp, PROGRAM, Profile, useDisplay, waitFor } from './harness.mjs'
import { MANIFEST, UpdateServer, Workshop, gate, manifest } from './updateServer.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const RECORDER = process.env.VELMORA_ARGS_RECORDER || join(dirname(PROGRAM), 'src/lib/updater/velmora_updater_args_recorder')
const HELD_DOWNLOADS = 16
const HELD_CHECKS = 4
// Long enough that an answer stuck behind the held calls shows as missing.
const ANSWER_LIMIT_MS = 15_000

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => resolve(server.address().port))
  })
}

// Accepts connections and never writes a byte.
async function silentHost(t) {
  const sockets = []
  const server = createNetServer((socket) => {
    sockets.push(socket)
    socket.on('error', () => {})
  })
  const port = await listen(server)
  const host = {
    url: `http://127.0.0.1:${port}`,
    sockets,
    close() {
      for (const socket of sockets) socket.destroy()
      return new Promise((resolve) => server.close(resolve))
    },
  }
  t.after(() => host.close())
  return host
}

// A plain http host answering every path with its table entry.
async function httpHost(t, routes) {
  const requests = []
  const server = createHttpServer((req, res) => {
    requests.push(req.url)
    const route = routes[req.url] ?? { status: 404, body: '' }
    res.writeHead(route.status ?? 200, { 'content-type': 'application/octet-stream', 'content-length': Buffer.byteLength(route.body) })
    res.end(route.body)
  })
  const port = await listen(server)
  t.after(() => {
    server.closeAllConnections()
    return new Promise((resolve) => server.close(resolve))
  })
  return { url: `http://127.0.0.1:${port}`, requests }
}

async function updateServer(t) {
  const server = await UpdateServer.start()
  t.after(() => server.close())
  return server
}

// Starts calls in the page without waiting; each outcome lands in
// window.__calls[name] as { ok, value | error }.
function startCalls(app, calls) {
  return app.session.execute(
    `window.__calls = window.__calls || {};
     for (const [name, command, args] of arguments[0]) {
       window.__calls[name] = null;
       window.__shell.invoke(command, args).then(
         (value) => { window.__calls[name] = { ok: true, value: value === undefined ? null : value } },
         (error) => { window.__calls[name] = { ok: false, error: String(error) } });
     }`,
    [calls],
  )
}

// Runs the calls at once and answers each one's outcome and time in ms, or
// null for a call that did not answer within the limit.
function timedCalls(app, calls, limitMs = ANSWER_LIMIT_MS) {
  return app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [calls, limit] = arguments;
     const out = {};
     const t0 = performance.now();
     const runs = calls.map(([name, command, args]) => new Promise((resolve) => {
       const timer = setTimeout(() => { out[name] = null; resolve(); }, limit);
       window.__shell.invoke(command, args).then(
         (value) => ({ ok: true, value: value === undefined ? null : value }),
         (error) => ({ ok: false, error: String(error) })).then((outcome) => {
           clearTimeout(timer);
           out[name] = { ...outcome, ms: Math.round(performance.now() - t0) };
           resolve();
         });
     }));
     Promise.all(runs).then(() => done(out));`,
    [calls, limitMs],
  )
}

test('downloads and update checks held by silent hosts leave every other call answering', async (t) => {
  const server = await updateServer(t)
  const silent = await silentHost(t)
  const live = await httpHost(t, { '/small': { body: 'small body' } })
  const app = await x.openApp(t)

  const dataDir = join(app.profile.dataHome, IDENTIFIER)
  mkdirSync(join(dataDir, 'frags'), { recursive: true })
  const readable = join(app.profile.root, 'readable.bin')
  writeFileSync(readable, Buffer.from([1, 2, 3]))
  const doomed = join(dataDir, 'frags', 'doomed.bin')
  writeFileSync(doomed, 'x')

  const held = gate()
  server.routes.set(MANIFEST, { status: 204, wait: held.promise })
  t.after(() => held.open())
  const calls = []
  for (let i = 0; i < HELD_DOWNLOADS; i++) {
    calls.push([`download-${i}`, 'download_file_from_url', { relativePath: 'frags', filename: `held-${i}`, url: `${silent.url}/${i}` }])
  }
  for (let i = 0; i < HELD_CHECKS; i++) calls.push([`check-${i}`, 'plugin:updater|check', {}])
  await startCalls(app, calls)
  const allHeld = () => silent.sockets.length === HELD_DOWNLOADS && server.requestsFor(MANIFEST).length === HELD_CHECKS
  await waitFor(allHeld, { timeoutMs: 20_000 }).catch(() => {})
  const reached = { downloads: silent.sockets.length, checks: server.requestsFor(MANIFEST).length }
  // From here the update host answers at once; the four held ones stay held.
  server.routes.set(MANIFEST, { status: 204 })

  const answers = await timedCalls(app, [
    ['read_local_file', 'read_local_file', { path: readable }],
    ['delete_files_async', 'delete_files_async', { paths: [doomed] }],
    ['small download', 'download_file_from_url', { relativePath: 'frags', filename: 'small.bin', url: `${live.url}/small` }],
    ['live update check', 'plugin:updater|check', {}],
  ])
  console.log(`# with ${HELD_DOWNLOADS} downloads and ${HELD_CHECKS} update checks held by silent hosts ` +
    `(${reached.downloads} downloads and ${reached.checks} checks reached their hosts):`)
  for (const [name, answer] of Object.entries(answers)) {
    console.log(`#   ${name}: ${answer ? `answered in ${answer.ms} ms` : `no answer within ${ANSWER_LIMIT_MS} ms`}`)
  }
  assert.deepEqual(reached, { downloads: HELD_DOWNLOADS, checks: HELD_CHECKS }, 'every held transfer runs at once')
  assert.deepEqual(answers.read_local_file && { ok: answers.read_local_file.ok, value: answers.read_local_file.value }, { ok: true, value: [1, 2, 3] })
  assert.equal(answers.delete_files_async?.ok, true)
  assert.equal(existsSync(doomed), false)
  assert.deepEqual(answers['small download'] && [answers['small download'].ok, answers['small download'].value], [true, 10 / 1048576])
  assert.equal(readFileSync(join(dataDir, 'frags', 'small.bin'), 'utf8'), 'small body')
  assert.deepEqual(answers['live update check'] && [answers['live update check'].ok, answers['live update check'].value], [true, null])

  // The held calls are still waiting, not failed.
  const outcomes = await app.session.execute('return window.__calls')
  assert.deepEqual(Object.values(outcomes).filter(Boolean), [])

  // Once the hosts go, the held calls answer too.
  await silent.close()
  held.open()
  await waitFor(async () => Object.values(await app.session.execute('return window.__calls')).every(Boolean), {
    what: 'the held calls to answer once their hosts go',
  })
  const settled = await app.session.execute('return window.__calls')
  for (let i = 0; i < HELD_DOWNLOADS; i++) assert.match(settled[`download-${i}`].error, /^Ошибка запроса: /)
  for (let i = 0; i < HELD_CHECKS; i++) assert.deepEqual(settled[`check-${i}`], { ok: true, value: null })
})

test('a manifest redirected from https to plain http is refused', async (t) => {
  const server = await updateServer(t)
  const workshop = new Workshop()
  t.after(() => workshop.remove())
  const plain = await httpHost(t, {
    '/manifest.json': { body: JSON.stringify(manifest({ url: 'http://127.0.0.1:9/package', signature: 'x' })) },
  })
  server.routes.set(MANIFEST, { status: 302, headers: { location: `${plain.url}/manifest.json` } })
  const app = await x.openApp(t)
  const answer = await app.session.invoke('plugin:updater|check')
  assert.equal(answer.ok, false, JSON.stringify(answer))
  assert.match(answer.error, /^error sending request for url \(https:.*\): /)
  assert.deepEqual(plain.requests, [], 'nothing is asked of the plain host')
  assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
})

function frame(opcode, value) {
  const payload = Buffer.from(JSON.stringify(value))
  const header = Buffer.alloc(8)
  header.writeUInt32LE(opcode, 0)
  header.writeUInt32LE(payload.length, 4)
  return Buffer.concat([header, payload])
}

// Answers every handshake; the first connection stops reading after it.
async function stalledDiscord(t, profile) {
  const connections = []
  const server = createNetServer((socket) => {
    const first = connections.length === 0
    connections.push(socket)
    socket.on('error', () => {})
    socket.once('data', () => {
      socket.write(frame(1, { cmd: 'DISPATCH', data: { v: 1 }, evt: 'READY', nonce: null }))
      if (first) socket.pause()
    })
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(join(profile.runtimeDir, 'discord-ipc-0'), resolve)
  })
  t.after(() => {
    for (const socket of connections) socket.destroy()
    return new Promise((resolve) => server.close(resolve))
  })
  return { connections }
}

// Collects every payload of the deep-link event into window.__links.
async function listenForLinks(app) {
  const id = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__links = [];
     const channel = window.__shell.channel((message) => window.__links.push(message.payload));
     window.__shell.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler: channel })
       .then(done, (error) => done('listen failed: ' + error))`,
  )
  assert.equal(typeof id, 'number', String(id))
}

async function laterInstance(first, args) {
  const second = new LaunchedApp(first.display, { profile: first.profile, args })
  const exit = await Promise.race([second.exited, new Promise((resolve) => setTimeout(() => resolve({ timedOut: true }), 20_000))])
  await second.stop()
  return exit
}

test('a Discord that stops reading freezes nothing, and later launches still hand their links over', async (t) => {
  const profile = new Profile()
  const discord = await stalledDiscord(t, profile)
  const app = await x.openApp(t, { profile })
  assert.equal(discord.connections.length, 1)
  await listenForLinks(app)

  const UPDATES = 500
  const figures = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const count = arguments[0];
     (async () => {
       const details = 'д'.repeat(1000);
       const out = { slowest: 0, slowestOther: 0, ok: 0, failed: 0, errors: new Set() };
       for (let i = 0; i < count; i++) {
         let t0 = performance.now();
         await window.__shell.invoke('update_rich_presence', { details: details + i, stateText: 's', largeImage: 'your_image_key' })
           .then(() => out.ok++, (e) => { out.failed++; out.errors.add(String(e)) });
         out.slowest = Math.max(out.slowest, performance.now() - t0);
         t0 = performance.now();
         await window.__shell.invoke('plugin:app|version');
         out.slowestOther = Math.max(out.slowestOther, performance.now() - t0);
       }
       return { ...out, errors: [...out.errors] };
     })().then(done, (e) => done({ error: String(e) }))`,
    [UPDATES],
  )
  console.log(`# ${UPDATES} presence updates to a Discord that stopped reading: ${figures.ok} written, ${figures.failed} refused ` +
    `(${figures.errors.join('; ')}); slowest update ${Math.round(figures.slowest)} ms, slowest other call ${Math.round(figures.slowestOther)} ms`)
  assert.ok(figures.failed > 0, 'the socket filled up')
  assert.deepEqual(figures.errors, ['Resource temporarily unavailable (os error 11)'])
  assert.ok(figures.slowest < 1000, `an update took ${figures.slowest} ms`)
  assert.ok(figures.slowestOther < 1000, `another call took ${figures.slowestOther} ms`)

  // Later launches: a link with a query arrives, and the one split at "|"
  // leaves nothing of its query on standard output.
  assert.deepEqual(await laterInstance(app, ['velm://title/5?token=SECRET1']), { code: 0, signal: null })
  await waitFor(async () => (await app.session.execute('return window.__links.length')) === 1, { what: 'the handed-over link' })
  assert.deepEqual(await app.session.execute('return window.__links'), [['velm://title/5?token=SECRET1']])
  assert.deepEqual(await laterInstance(app, ['velm://auth?x=1|access=SECRET2|refresh=SECRET3']), { code: 0, signal: null })
  await waitFor(() => app.stdout().split('A new app instance').length === 3, { what: 'both hand-off lines' })
  const out = app.stdout()
  assert.match(out, /opened with \[".*velmora", "velm:\/\/auth", "", ""\]/)
  for (const secret of ['SECRET1', 'SECRET2', 'SECRET3', 'x=1']) assert.equal(out.includes(secret), false, `${secret} on stdout`)
})

// A ZIP with one entry of `size` zero bytes named `name`.
function zipOf(workshop, name, size) {
  const path = join(workshop.root, `package-${++workshop.count}.zip`)
  execFileSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open(sys.argv[2], 'w', force_zip64=True) as entry:
        block = bytes(1 << 20)
        left = int(sys.argv[3])
        while left > 0:
            entry.write(block[:min(left, len(block))])
            left -= len(block)
`, path, name, String(size)])
  return path
}

function startDownload(app, rid) {
  return startCalls(app, [['install', 'plugin:updater|download_and_install', { rid, onEvent: null }]])
}

async function offered(app, server, workshop, packagePath) {
  server.offer({ path: '/package', signature: workshop.sign(packagePath), route: { body: readFileSync(packagePath) } })
  const answer = await app.session.invoke('plugin:updater|check')
  assert.equal(answer.ok, true, answer.error)
  return answer.value.rid
}

describe('update installation', () => {
  test('a full disk while unpacking starts nothing and leaves the program running', async (t) => {
    const profile = new Profile()
    const small = join(profile.root, 'small-tmp')
    mkdirSync(small)
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', small], { stdio: 'pipe' })
    } catch (error) {
      t.skip(`no tmpfs can be mounted here (${String(error.stderr || error.message).trim()})`)
      profile.remove()
      return
    }
    t.after(() => execFileSync('umount', ['-l', small]))
    const server = await updateServer(t)
    const workshop = new Workshop()
    t.after(() => workshop.remove())
    const argsFile = join(profile.root, 'installer-args.txt')
    const app = await x.openApp(t, { profile, env: { TMPDIR: small, VELMORA_ARGS_FILE: argsFile } })

    const rid = await offered(app, server, workshop, zipOf(workshop, 'velmora.AppImage', 100 * 1024 * 1024))
    await startDownload(app, rid)
    await waitFor(async () => (await app.session.execute('return window.__calls.install')) !== null, {
      what: 'the install to fail', timeoutMs: 60_000,
    })
    const outcome = await app.session.execute('return window.__calls.install')
    console.log(`# unpacking 100 MiB into a 64 MiB tmpfs: ${JSON.stringify(outcome)}`)
    assert.equal(outcome.ok, false)
    assert.match(outcome.error, /^could not unpack `velmora\.AppImage`: .*No space left on device/)
    assert.equal(existsSync(argsFile), false, 'no installer was started')
    assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
  })

  test('an accepted update ends the program through its own exit, leaving no socket behind', async (t) => {
    const server = await updateServer(t)
    const workshop = new Workshop()
    t.after(() => workshop.remove())
    const profile = new Profile()
    const argsFile = join(profile.root, 'installer-args.txt')
    const app = await x.openApp(t, { profile, env: { VELMORA_ARGS_FILE: argsFile }, recordExit: true })
    const socket = join(profile.runtimeDir, `${IDENTIFIER}-sim`)
    assert.equal(existsSync(socket), true, 'the first instance listens')

    const installer = join(workshop.root, 'installer')
    copyFileSync(RECORDER, installer)
    const rid = await offered(app, server, workshop, installer)
    await startDownload(app, rid)
    await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 30_000 })
    assert.equal(app.exitCode(), 0)
    assert.equal(existsSync(socket), false, 'the hand-off socket is removed')
    await waitFor(() => existsSync(argsFile), { what: 'the installer to start' })
  })
})

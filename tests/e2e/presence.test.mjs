// Rich presence through a fake Discord desktop client: a Unix socket in the
// profile's runtime folder that speaks Discord's IPC frames.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { execFileSync, spawn } from 'node:child_process'
import { join } from 'node:path'
import { LaunchedApp, Profile, useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })

const APP_ID = '1281636012517343232'
const LARGE_TEXT = 'velmora.n'
const NOT_INITIALIZED = { ok: false, error: 'Discord RPC client is not initialized' }
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

function frame(opcode, value) {
  const payload = Buffer.from(JSON.stringify(value))
  const header = Buffer.alloc(8)
  header.writeUInt32LE(opcode, 0)
  header.writeUInt32LE(payload.length, 4)
  return Buffer.concat([header, payload])
}

// Listens on discord-ipc-<index>; `answer` says whether the handshake gets
// its READY reply, `stopReading` whether the first connection then stops
// reading. Every frame received is kept with its raw payload text.
async function fakeDiscord(t, profile, { index = 0, answer = true, stopReading = false } = {}) {
  const frames = []
  const connections = []
  const server = createServer((socket) => {
    const connection = { socket, closed: false }
    connections.push(connection)
    socket.on('close', () => (connection.closed = true))
    socket.on('error', () => {})
    let buffered = Buffer.alloc(0)
    socket.on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk])
      while (buffered.length >= 8) {
        const length = buffered.readUInt32LE(4)
        if (buffered.length < 8 + length) break
        const opcode = buffered.readUInt32LE(0)
        const raw = buffered.subarray(8, 8 + length).toString('utf8')
        buffered = buffered.subarray(8 + length)
        frames.push({ opcode, raw, length, json: JSON.parse(raw) })
        if (opcode === 0 && answer) {
          socket.write(frame(1, { cmd: 'DISPATCH', data: { v: 1, config: {}, user: { id: '1', username: 'tester' } }, evt: 'READY', nonce: null }))
          if (stopReading && connections.length === 1) socket.pause()
        }
      }
    })
  })
  const path = join(profile.runtimeDir, `discord-ipc-${index}`)
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(path, resolve)
  })
  const fake = {
    frames,
    connections,
    // Discord quitting: the listener and every connection go away.
    async quit() {
      for (const { socket } of connections) socket.destroy()
      await new Promise((resolve) => server.close(resolve))
    },
  }
  t.after(() => fake.quit().catch(() => {}))
  return fake
}

function presence(app, args) {
  return app.session.invoke('update_rich_presence', args)
}

describe('with Discord answering at start-up', () => {
  for (const { name, index, stale } of [
    { name: 'on the first socket', index: 0 },
    // A socket file nobody listens on is skipped for the next one.
    { name: 'on the second socket, the first being stale', index: 1, stale: true },
  ]) {
    test(`presence reaches Discord ${name}`, async (t) => {
      const profile = new Profile()
      if (stale) {
        // A socket file left by a Discord that died: bound, nobody listening.
        execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', join(profile.runtimeDir, 'discord-ipc-0')])
      }
      const discord = await fakeDiscord(t, profile, { index })
      const app = await x.openApp(t, { profile })

      assert.equal(discord.frames.length, 1)
      assert.deepEqual(discord.frames[0], { opcode: 0, raw: `{"client_id":"${APP_ID}","v":1}`, length: 41, json: { client_id: APP_ID, v: 1 } })

      const calls = [
        { details: 'Серия 3 "финал"\n\\ конец', stateText: 'Смотрит', largeImage: 'your_image_key' },
        { details: '', stateText: '', largeImage: 'your_image_key' },
      ]
      for (const args of calls) assert.deepEqual(await presence(app, args), { ok: true, value: null })
      await waitFor(() => discord.frames.length === 1 + calls.length, { what: 'the presence frames' })

      const updates = discord.frames.slice(1)
      for (const [i, { details, stateText, largeImage }] of calls.entries()) {
        const { opcode, raw, length, json } = updates[i]
        assert.equal(opcode, 1)
        assert.match(json.nonce, UUID_V4)
        // Compact, members sorted at every level, the length counting bytes.
        const expected = {
          args: { activity: { assets: { large_image: largeImage, large_text: LARGE_TEXT }, details, state: stateText }, pid: app.pid },
          cmd: 'SET_ACTIVITY',
          nonce: json.nonce,
        }
        assert.equal(raw, JSON.stringify(expected))
        assert.equal(length, Buffer.byteLength(raw))
      }
      assert.notEqual(updates[0].json.nonce, updates[1].json.nonce)

      // Discord quits: the call fails with the system's text, every time, and the program runs on.
      await discord.quit()
      const broken = { ok: false, error: 'Broken pipe (os error 32)' }
      assert.deepEqual(await presence(app, calls[0]), broken)
      assert.deepEqual(await presence(app, calls[1]), broken)
      assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
    })
  }
})

test('without Discord at start-up presence stays off, also once Discord appears', async (t) => {
  const app = await x.openApp(t)
  const args = { details: 'd', stateText: 's', largeImage: 'your_image_key' }
  assert.deepEqual(await presence(app, args), NOT_INITIALIZED)

  const discord = await fakeDiscord(t, app.profile)
  assert.deepEqual(await presence(app, args), NOT_INITIALIZED)
  assert.deepEqual(discord.connections, [], 'the program does not reconnect')
})

test('a Discord that never answers the handshake leaves presence off and start-up going', async (t) => {
  const profile = new Profile()
  const discord = await fakeDiscord(t, profile, { answer: false })
  const app = await x.openApp(t, { profile })

  assert.deepEqual(discord.frames.map((f) => f.opcode), [0])
  await waitFor(() => discord.connections.every((c) => c.closed), { what: 'the program to close the unanswered socket' })
  assert.deepEqual(await presence(app, { details: 'd', stateText: 's', largeImage: 'your_image_key' }), NOT_INITIALIZED)
  assert.deepEqual(discord.frames.map((f) => f.opcode), [0], 'nothing is written after a failed handshake')
})

// Another local user listening on a Discord socket name: the listener gives
// up root before it listens, so the kernel reports it as uid 65534.
const STRANGER = `
import os, socket, sys
path = sys.argv[1]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
os.chown(path, 65534, 65534)
os.setresgid(65534, 65534, 65534)
os.setresuid(65534, 65534, 65534)
server.listen(4)
print('listening', flush=True)
while True:
    connection, _ = server.accept()
    connection.settimeout(5)
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            print('got', len(data), flush=True)
    except OSError:
        pass
    print('closed', flush=True)
`

test('a Discord socket of another user gets no handshake; this user\'s Discord on the next one does', async (t) => {
  const profile = new Profile()
  const stranger = spawn('python3', ['-c', STRANGER, join(profile.runtimeDir, 'discord-ipc-0')], { stdio: ['ignore', 'pipe', 'inherit'] })
  let heard = ''
  stranger.stdout.on('data', (chunk) => (heard += chunk))
  t.after(() => stranger.kill())
  await waitFor(() => heard.includes('listening'), { what: 'the stranger to listen' })
  const discord = await fakeDiscord(t, profile, { index: 1 })
  const app = await x.openApp(t, { profile })

  assert.deepEqual(discord.frames.map((f) => f.opcode), [0])
  assert.deepEqual(await presence(app, { details: 'd', stateText: 's', largeImage: 'your_image_key' }), { ok: true, value: null })
  await waitFor(() => discord.frames.length === 2, { what: 'the presence frame' })
  // The stranger's connection was opened and closed again with nothing on it.
  await waitFor(() => heard.includes('closed'), { what: 'the program to leave the stranger\'s socket' })
  assert.equal(heard, 'listening\nclosed\n')
})

async function laterInstance(first, args) {
  const second = new LaunchedApp(first.display, { profile: first.profile, args })
  const exit = await Promise.race([second.exited, new Promise((resolve) => setTimeout(() => resolve({ timedOut: true }), 20_000))])
  await second.stop()
  return exit
}

test('a Discord that stops reading freezes nothing, and later launches still hand their links over', async (t) => {
  const profile = new Profile()
  const discord = await fakeDiscord(t, profile, { stopReading: true })
  const app = await x.openApp(t, { profile })
  assert.equal(discord.connections.length, 1)

  const UPDATES = 500
  const figures = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const count = arguments[0];
     (async () => {
       const details = 'д'.repeat(1000);
       const out = { slowest: 0, slowestOther: 0, ok: 0, failed: 0, errors: new Set(), times: [] };
       for (let i = 0; i < count; i++) {
         let t0 = performance.now();
         await window.__shell.invoke('update_rich_presence', { details: details + i, stateText: 's', largeImage: 'your_image_key' })
           .then(() => out.ok++, (e) => { out.failed++; out.errors.add(String(e)) });
         out.times.push(performance.now() - t0);
         out.slowest = Math.max(out.slowest, performance.now() - t0);
         t0 = performance.now();
         await window.__shell.invoke('plugin:app|version');
         out.slowestOther = Math.max(out.slowestOther, performance.now() - t0);
       }
       out.times.sort((a, b) => a - b);
       return { ...out, errors: [...out.errors], p99: out.times[Math.floor(out.times.length * 0.99)] };
     })().then(done, (e) => done({ error: String(e) }))`,
    [UPDATES],
  )
  console.log(`# ${UPDATES} presence updates to a Discord that stopped reading: ${figures.ok} written, ${figures.failed} refused ` +
    `(${figures.errors.join('; ')}); slowest update ${Math.round(figures.slowest)} ms (99th percentile ${Math.round(figures.p99)} ms), slowest other call ${Math.round(figures.slowestOther)} ms`)
  assert.ok(figures.failed > 0, 'the socket filled up')
  assert.deepEqual(figures.errors, ['Resource temporarily unavailable (os error 11)'])
  // Each update waits at most 100 ms in the program; on a machine shared with
  // other test runs a rare round trip is held up by the scheduler, so the
  // bound is on all but the slowest 1 %.
  assert.ok(figures.p99 < 1000, `1 % of the updates took ${figures.p99} ms or more`)

  // Later launches: a link with a query arrives, and one split at "|"
  // leaves nothing of its query on standard output.
  assert.deepEqual(await laterInstance(app, ['velm://title/5?token=SECRET1']), { code: 0, signal: null })
  assert.deepEqual(await app.session.invoke('plugin:deep-link|get_current'), { ok: true, value: ['velm://title/5?token=SECRET1'] })
  assert.deepEqual(await laterInstance(app, ['velm://auth?x=1|access=SECRET2|refresh=SECRET3']), { code: 0, signal: null })
  await waitFor(() => app.stdout().split('A new app instance').length === 3, { what: 'both hand-off lines' })
  const out = app.stdout()
  assert.match(out, /opened with \[".*velmora", "velm:\/\/title\/5"\]/)
  assert.match(out, /opened with \[".*velmora", "velm:\/\/auth", "", ""\]/)
  for (const secret of ['SECRET1', 'SECRET2', 'SECRET3', 'x=1']) assert.equal(out.includes(secret), false, `${secret} on stdout`)
})

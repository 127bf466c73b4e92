// The program under load against the stand-in, signed in on its home page:
// 10,000 bridge calls in flight at once, 1,000 messages a second on a
// WebSocket channel, and the app socket cut every 20 s for a while. Prints
// what was sent and answered, and the memory (PSS of the program and its web
// processes) before, at its highest and after.
//
//   node bench/load_bench.mjs <program built for the stand-in> [minutes of socket drops, default 10]
import { readFileSync } from 'node:fs'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, SETTINGS_FILE, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { passwordSignIn, waitHome } from '../tests/e2e/client.mjs'
import { byProcess, pssKiB } from './memory.mjs'

const [program, minutesText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/load_bench.mjs <program> [minutes]')
  process.exit(2)
}
const MINUTES = Number(minutesText ?? 10)
const CALLS = 10_000
const EVENTS_PER_SECOND = 1_000
const EVENT_SECONDS = 10
const DROP_EVERY_MS = 20_000
const mib = (kib) => (kib / 1024).toFixed(1)

const settings = JSON.parse(readFileSync(SETTINGS_FILE, 'utf8'))
const standin = await startBuiltStandin()
const display = await Display.start()
const profile = new Profile()
let app
let peak = 0
const sample = () => {
  const now = pssKiB(app.pid)
  peak = Math.max(peak, now)
  return now
}
try {
  app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  await passwordSignIn(app.session)
  await waitHome(app.session)
  await waitFor(() => standin.appSocket.open === 1, { what: 'the app socket' })
  await sleep(3000)
  const before = sample()
  const beforeRows = byProcess(app.pid)
  console.log(`signed in on the home page: PSS ${mib(before)} MiB`)

  // The calls and the channel run twice: the first burst may leave the engine's
  // code and heap larger for good; a leak would grow again in the second.
  const host = settings.apiHosts[1].replace(/^https/, 'wss')
  const afterRounds = []
  for (const round of [1, 2]) {
    // 1. Calls in flight.
    const calls = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const count = arguments[0];
       const t0 = performance.now();
       Promise.allSettled(Array.from({ length: count }, () => window.__shell.invoke('plugin:app|version')))
         .then((all) => done({ ms: performance.now() - t0, answered: all.filter((r) => r.status === 'fulfilled' && r.value === '2.4.0').length }));`,
      [CALLS],
    )
    console.log(`${CALLS} bridge calls in flight at once: ${calls.answered} answered right in ${calls.ms.toFixed(0)} ms ` +
      `(${((CALLS / calls.ms) * 1000).toFixed(0)} calls/s); PSS ${mib(sample())} MiB`)

    // 2. A channel carrying 1,000 messages a second.
    let sent = 0
    const feed = standin.socket(`/bench/events-${round}`, {
      open(ws) {
        const started = Date.now()
        const timer = setInterval(() => {
          const due = Math.min(EVENTS_PER_SECOND * EVENT_SECONDS, Math.floor(((Date.now() - started) / 1000) * EVENTS_PER_SECOND))
          while (sent < due) ws.send(JSON.stringify({ n: sent++, at: Date.now() }))
          if (sent >= EVENTS_PER_SECOND * EVENT_SECONDS) clearInterval(timer)
        }, 5)
      },
    })
    const events = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [url, expected] = arguments;
       const seen = { count: 0, inOrder: true, last: -1, maxLagMs: 0 };
       const channel = window.__shell.channel((message) => {
         if (message.type !== 'Text') return;
         const { n, at } = JSON.parse(message.data);
         seen.inOrder = seen.inOrder && n === seen.last + 1;
         seen.last = n;
         seen.count++;
         seen.maxLagMs = Math.max(seen.maxLagMs, Date.now() - at);
         if (seen.count === expected) done(seen);
       });
       window.__shell.invoke('plugin:websocket|connect', { url, onMessage: channel, config: { headers: [] } })
         .catch((e) => done({ error: String(e) }));
       setTimeout(() => done(seen), 60000);`,
      [`${host}bench/events-${round}`, EVENTS_PER_SECOND * EVENT_SECONDS],
    )
    if (events.error) throw new Error(events.error)
    console.log(`${EVENTS_PER_SECOND} messages a second for ${EVENT_SECONDS} s on one channel: ${events.count} of ${sent} arrived, ` +
      `${events.inOrder ? 'in order' : 'OUT OF ORDER'}, largest lag ${events.maxLagMs} ms; PSS ${mib(sample())} MiB`)
    feed.drop()
    await sleep(5000)
    afterRounds.push(pssKiB(app.pid))
    console.log(`round ${round} done, 5 s later: PSS ${mib(afterRounds.at(-1))} MiB`)
  }

  // 3. The app socket cut every 20 s.
  const handshakesBefore = standin.appSocket.log.handshakes.length
  const drops = Math.floor((MINUTES * 60_000) / DROP_EVERY_MS)
  for (let i = 0; i < drops; i++) {
    await sleep(DROP_EVERY_MS)
    standin.appSocket.drop()
    sample()
  }
  await waitFor(() => standin.appSocket.open === 1, { what: 'the app socket to reopen', timeoutMs: 15_000 })
  const reconnects = standin.appSocket.log.handshakes.length - handshakesBefore
  // The engine gives memory back in its own time: sampled until it settles.
  const settling = []
  for (const seconds of [5, 30, 60]) {
    await sleep((seconds - (settling.at(-1)?.seconds ?? 0)) * 1000)
    settling.push({ seconds, pss: pssKiB(app.pid) })
  }
  const after = settling.at(-1).pss
  console.log(`quiet afterwards: ${settling.map((s) => `${s.seconds} s ${mib(s.pss)} MiB`).join(', ')}`)
  console.log(`app socket cut ${drops} times over ${MINUTES} min: ${reconnects} reconnections, open again at the end`)
  console.log(`memory (PSS, program and web processes): before ${mib(before)} MiB, highest ${mib(peak)} MiB, after ${mib(after)} MiB ` +
    `(after / before ${(after / before).toFixed(2)}); quiet at the end / 5 s after the first round ` +
    `${(after / afterRounds[0]).toFixed(2)} (above 1, the second round left more behind)`)
  const afterRows = byProcess(app.pid)
  console.log('  by process, PSS / USS before -> after: ' + beforeRows.map((row) => {
    const later = afterRows.find((other) => other.pid === row.pid)
    return `${row.name} ${mib(row.pss)}/${mib(row.uss)} -> ${later ? `${mib(later.pss)}/${mib(later.uss)}` : 'gone'}`
  }).join(', '))
} finally {
  if (app) await app.close()
  profile.remove()
  await display.stop()
  await standin.stop()
}

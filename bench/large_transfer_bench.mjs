// A 16 MiB cache file read and written through the bridge, as the cache
// worker's files go (the text handed to or from a worker by the page: a read's
// pieces as they come where the build offers that), in two
// builds taking turns: the page's longest frame while the text travels, the
// slowest bridge call made meanwhile (goal <= 50 ms), and the USS of the UI
// process before, at the end and 6 s after (the shell trims its heap once
// traffic has been quiet 3 s).
//
//   node bench/large_transfer_bench.mjs <program> <reference program> [turns, default 3]
import { mkdirSync, writeFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile } from '../tests/e2e/harness.mjs'
import { byProcess } from './memory.mjs'
import { median, spread } from './stats.mjs'

const [program, reference, turnsText] = process.argv.slice(2)
if (!program || !reference) {
  console.error('usage: node bench/large_transfer_bench.mjs <program> <reference program> [turns]')
  process.exit(2)
}
const TURNS = Number(turnsText ?? 3)
const MIB = 1024 * 1024
const SIZE = 16 * MIB - 64
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// One transfer, `op` "read" or "write". The write's text is made in the
// worker before the clock starts and handed to the page once it runs, as the
// cache's worker hands it: one message a piece where the build takes a text
// in pieces (`inPieces`), else whole.
const TRANSFER = `const done = arguments[arguments.length - 1];
  const [op, size, inPieces] = arguments;
  const s = window.__shell;
  const source = 'onmessage = async (e) => { const m = e.data;' +
    ' if (m.piece !== undefined) { (self.pieces ??= []).push(m.piece); return }' +
    ' if (m.take !== undefined) { const text = m.take ?? (self.pieces ?? []).join(""); self.pieces = []; postMessage({ length: text.length }); return }' +
    ' if (m.make !== undefined) { self.made = "w".repeat(m.make); postMessage({ made: true }); return }' +
    ' if (!m.pieces) { postMessage({ text: self.made }); return }' +
    ' for (let at = 0; at < self.made.length; at += 1 << 18) postMessage({ piece: self.made.slice(at, at + (1 << 18)) });' +
    ' postMessage({ end: true }) }';
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const ask = (message) => new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.postMessage(message); });
  const handOver = (pieces) => new Promise((resolve) => {
    const got = [];
    worker.onmessage = (e) => {
      if (e.data.text !== undefined) resolve([e.data.text]);
      else if (e.data.piece !== undefined) got.push(e.data.piece);
      else resolve(got);
    };
    worker.postMessage({ pieces });
  });
  const ping = async () => { const t0 = performance.now(); await s.invoke('plugin:app|version'); return performance.now() - t0; };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 2));
  (async () => {
    await ask({ take: '' });
    if (op === 'write') await ask({ make: size });
    let running = true;
    let longest = 0;
    let last = performance.now();
    const frame = (now) => { longest = Math.max(longest, now - last); last = now; if (running) requestAnimationFrame(frame); };
    await new Promise((resolve) => requestAnimationFrame((now) => { last = now; resolve(); }));
    requestAnimationFrame(frame);
    const t0 = performance.now();
    const work = (async () => {
      // As the program's cache does: a build that hands a long answer over in
      // pieces sends them to the worker as they come; one that does not
      // answers the text whole, which goes to the worker as one.
      if (op === 'read') return (await ask({ take: await s.invoke('read_json', { filename: 'bench_large.json' }, { pieces: (piece) => worker.postMessage({ piece }) }) })).length;
      const made = await handOver(inPieces);
      if (inPieces) await s.invoke('write_json', { filename: 'bench_out.json', data: made }, { inPieces: ['data'] });
      else await s.invoke('write_json', { filename: 'bench_out.json', data: made[0] });
      return made.reduce((sum, piece) => sum + piece.length, 0);
    })().finally(() => { running = false; });
    const pings = [];
    while (running) { pings.push(await ping()); await pause(); }
    const length = await work;
    const ms = performance.now() - t0;
    // The frame after the end counts: the answer's own frame.
    await new Promise((resolve) => requestAnimationFrame((now) => { longest = Math.max(longest, now - last); resolve(); }));
    worker.terminate();
    return { ms, longest, slowest: Math.max(...pings), calls: pings.length, length, inPieces };
  })().then(done, (error) => done({ error: String(error) }))`

// Whether the build takes a text in pieces: an older one sends the list as
// JSON. Asked once a window, before its memory is first taken.
const PROBE = `const done = arguments[arguments.length - 1];
  const s = window.__shell;
  s.invoke('write_json', { filename: 'bench_probe.json', data: ['[]'] }, { inPieces: ['data'] })
    .then(() => s.invoke('read_json', { filename: 'bench_probe.json' })).then((text) => done(text === '[]'), () => done(false))`

const display = await Display.start()
const profile = new Profile()
const cache = join(profile.dataHome, 'net.velmora.papp', 'cache')
mkdirSync(cache, { recursive: true })
writeFileSync(join(cache, 'bench_large.json'), '"' + 'r'.repeat(SIZE - 2) + '"')

try {
  const figures = {}
  const sides = { program, reference }
  for (let turn = 0; turn < TURNS; turn++) {
    // The builds swap places every turn; each gets a fresh window.
    for (const side of turn % 2 === 0 ? ['program', 'reference'] : ['reference', 'program']) {
      const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: sides[side], profile })
      try {
        const uiUss = () => (byProcess(app.pid).find((row) => row.pid === app.pid)?.uss ?? 0) / 1024
        const inPieces = await app.session.executeAsync(PROBE, [])
        await sleep(3000)
        for (const op of ['read', 'write']) {
          const before = uiUss()
          const result = await app.session.executeAsync(TRANSFER, [op, SIZE, inPieces])
          if (result.error) throw new Error(`${side} ${op}: ${result.error}`)
          if (result.length !== SIZE) throw new Error(`${side} ${op}: ${result.length} characters, not ${SIZE}`)
          const peak = uiUss()
          await sleep(6000)
          ;(figures[`${op} ${side}`] ??= []).push({ ...result, before, peak, after: uiUss() })
        }
      } finally {
        await app.close()
      }
    }
  }
  const column = (key, field, digits = 0) => spread(figures[key].map((r) => r[field]), digits)
  console.log(`a ${(SIZE / MIB).toFixed(0)} MiB cache file through the bridge, two builds in turns (${TURNS} turns, median [min..max]); load ${loadavg().map((n) => n.toFixed(2)).join(' ')}:`)
  for (const side of ['program', 'reference']) console.log(`  ${side}: write handed over ${figures[`write ${side}`][0].inPieces ? 'in pieces' : 'whole'}`)
  console.log('  transfer           longest frame ms   slowest call ms (goal <= 50)   total ms          UI USS before / at end / 6 s later MiB')
  for (const key of Object.keys(figures).sort()) {
    console.log(`  ${key.padEnd(18)} ${column(key, 'longest').padEnd(18)} ${column(key, 'slowest', 1).padEnd(30)} ${column(key, 'ms').padEnd(17)} ` +
      `${column(key, 'before')} / ${column(key, 'peak')} / ${column(key, 'after')}`)
  }
  for (const op of ['read', 'write']) {
    const ratio = (field) => spread(figures[`${op} program`].map((r, k) => r[field] / figures[`${op} reference`][k][field]), 2)
    const kept = (side) => spread(figures[`${op} ${side}`].map((r) => r.after - r.before), 0)
    console.log(`  ${op}: program / reference longest frame ${ratio('longest')}, slowest call ${ratio('slowest')};` +
      ` UI USS kept 6 s later: program ${kept('program')} MiB, reference ${kept('reference')} MiB`)
  }
} finally {
  profile.remove()
  await display.stop()
}

// A 16 MiB cache file between the shell and a worker of the page, the two
// roads side by side in turns in one window: through the page (the script
// messages of read_json / write_json, the text handed to or from the worker
// by the page), and with a pass (the worker fetches the shell's scheme; the
// page only opens the call). For each: the page's longest frame while the
// text travels, the slowest bridge call made meanwhile (goal <= 50 ms), and
// the USS of the UI process before the transfer and 6 s after it (the shell
// trims its heap once traffic has been quiet 3 s).
//
//   node bench/large_transfer_bench.mjs <program> [turns, default 3]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile } from '../tests/e2e/harness.mjs'
import { byProcess } from './memory.mjs'

const [program, turnsText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/large_transfer_bench.mjs <program> [turns]')
  process.exit(2)
}
const TURNS = Number(turnsText ?? 3)
const MIB = 1024 * 1024
const SIZE = 16 * MIB - 64
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const spread = (values, digits = 0) => `${median(values).toFixed(digits)} [${Math.min(...values).toFixed(digits)}..${Math.max(...values).toFixed(digits)}]`

// One transfer: `road` "page" or "pass", `op` "read" or "write".
const TRANSFER = `const done = arguments[arguments.length - 1];
  const [road, op, size] = arguments;
  const s = window.__shell;
  const source = 'onmessage = async (e) => { const m = e.data;' +
    ' if (m.take !== undefined) { postMessage({ length: m.take.length }); return }' +
    ' if (m.make) { postMessage({ text: "w".repeat(m.make) }); return }' +
    ' const r = await fetch(m.url, { method: "POST", body: m.size ? "w".repeat(m.size) : "", cache: "no-store" });' +
    ' const text = await r.text(); postMessage({ kind: r.headers.get("X-Shell-Reply"), length: text.length }) }';
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const ask = (message) => new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.postMessage(message); });
  const ping = async () => { const t0 = performance.now(); await s.invoke('plugin:app|version'); return performance.now() - t0; };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 2));
  (async () => {
    await ask({ take: '' });
    // The write's text is made in the worker before the clock starts, on both roads.
    const made = road === 'page' && op === 'write' ? (await ask({ make: size })).text : null;
    let running = true;
    let longest = 0;
    let last = performance.now();
    const frame = (now) => { longest = Math.max(longest, now - last); last = now; if (running) requestAnimationFrame(frame); };
    await new Promise((resolve) => requestAnimationFrame((now) => { last = now; resolve(); }));
    requestAnimationFrame(frame);
    const t0 = performance.now();
    const work = (async () => {
      if (road === 'page' && op === 'read') return (await ask({ take: await s.invoke('read_json', { filename: 'bench_large.json' }) })).length;
      if (road === 'page') return await s.invoke('write_json', { filename: 'bench_out.json', data: made }), made.length;
      const url = op === 'read' ? await s.pass('read_json', { filename: 'bench_large.json' }) : await s.pass('write_json', { filename: 'bench_out.json' }, 'data');
      const answer = await ask({ url, size: op === 'write' ? size : 0 });
      if (answer.kind === 'e') throw new Error('refused');
      return op === 'read' ? answer.length : size;
    })().finally(() => { running = false; });
    const pings = [];
    while (running) { pings.push(await ping()); await pause(); }
    const length = await work;
    const ms = performance.now() - t0;
    // The frame after the end counts: the answer's own frame.
    await new Promise((resolve) => requestAnimationFrame((now) => { longest = Math.max(longest, now - last); resolve(); }));
    worker.terminate();
    return { ms, longest, slowest: Math.max(...pings), calls: pings.length, length };
  })().then(done, (error) => done({ error: String(error) }))`

const display = await Display.start()
const profile = new Profile()
const cache = join(profile.dataHome, 'net.velmora.papp', 'cache')
mkdirSync(cache, { recursive: true })
writeFileSync(join(cache, 'bench_large.json'), '"' + 'r'.repeat(SIZE - 2) + '"')

try {
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  try {
    const uiUss = () => (byProcess(app.pid).find((row) => row.pid === app.pid)?.uss ?? 0) / 1024
    await sleep(3000)
    const figures = {}
    for (let turn = 0; turn < TURNS; turn++) {
      // The roads swap places every turn.
      const roads = turn % 2 === 0 ? ['page', 'pass'] : ['pass', 'page']
      for (const op of ['read', 'write']) {
        for (const road of roads) {
          const before = uiUss()
          const result = await app.session.executeAsync(TRANSFER, [road, op, SIZE])
          if (result.error) throw new Error(`${road} ${op}: ${result.error}`)
          if (result.length !== SIZE) throw new Error(`${road} ${op}: ${result.length} characters, not ${SIZE}`)
          const peak = uiUss()
          await sleep(6000)
          const key = `${op} ${road}`
          ;(figures[key] ??= []).push({ ...result, before, peak, after: uiUss() })
        }
      }
    }
    const column = (key, field, digits = 0) => spread(figures[key].map((r) => r[field]), digits)
    console.log(`a ${(SIZE / MIB).toFixed(0)} MiB cache file between the shell and a worker of the page (${TURNS} turns, median [min..max]):`)
    console.log('  transfer         longest frame ms   slowest call ms (goal <= 50)   total ms        UI USS before / at end / 6 s later MiB')
    for (const key of Object.keys(figures).sort()) {
      console.log(`  ${key.padEnd(16)} ${column(key, 'longest').padEnd(18)} ${column(key, 'slowest', 1).padEnd(30)} ${column(key, 'ms').padEnd(15)} ` +
        `${column(key, 'before')} / ${column(key, 'peak')} / ${column(key, 'after')}`)
    }
    for (const op of ['read', 'write']) {
      const ratios = figures[`${op} pass`].map((r, k) => r.longest / figures[`${op} page`][k].longest)
      const kept = figures[`${op} pass`].map((r) => r.after - r.before)
      console.log(`  ${op}: longest frame with a pass / through the page ${spread(ratios, 2)}; UI USS kept 6 s after a transfer with a pass ${spread(kept)} MiB,` +
        ` through the page ${spread(figures[`${op} page`].map((r) => r.after - r.before))} MiB`)
    }
  } finally {
    await app.close()
  }
} finally {
  profile.remove()
  await display.stop()
}

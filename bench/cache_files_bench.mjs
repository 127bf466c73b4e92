// What a large cache file costs the program: `read_json` (the shell reads the
// file and hands the text into the page), the page's JSON.parse, the
// indented JSON.stringify of an update and the `write_json` of its result,
// for lists of title records (about 3.4 KiB each, as the platform sends them)
// and lists of plain numbers (the cheapest bytes to write, the dearest to
// parse). The figures back the size limits of the cache files: the shell's
// 16 MiB and the page's 1 Mi characters for its small files.
//
//   node bench/cache_files_bench.mjs <program> [MiB sizes, default 1,4,8,15: below the shell's bound] [runs, default 3]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile } from '../tests/e2e/harness.mjs'

const [program, sizesText, runsText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/cache_files_bench.mjs <program> [MiB sizes] [runs]')
  process.exit(2)
}
const SIZES = (sizesText ?? '1,4,8,15').split(',').map(Number)
const RUNS = Number(runsText ?? 3)
const MIB = 1024 * 1024
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const title = (id) => ({
  id,
  titles: { russian: `Название тайтла номер ${id}`, english: `Title number ${id}`, japanese: `タイトル ${id}` },
  poster: `https://media.example/posters/${id}.png`,
  horizontal_poster: `https://media.example/posters/${id}-wide.png`,
  uhd: true, qhd: false, score: 8.1, rating: 'pg_13', status: 'released', kind: 'tv', episodes: 24, banned: false,
  genres: ['Экшен', 'Приключения', 'Драма', 'Фэнтези', 'Комедия', 'Романтика'].map((name) => ({ name })),
  season: 'spring_2009',
  description: 'Описание сюжета тайтла. '.repeat(60),
})
const titleBytes = Buffer.byteLength(JSON.stringify(title(1), null, 2))
const KINDS = {
  titles: (mib) => JSON.stringify(Array.from({ length: Math.round((mib * MIB) / (titleBytes + 4)) }, (_, i) => title(i)), null, 2),
  numbers: (mib) => `[${'0,'.repeat((mib * MIB) / 2)}0]`,
}

const display = await Display.start()
const profile = new Profile()
const cache = join(profile.dataHome, 'net.velmora.papp', 'cache')
mkdirSync(cache, { recursive: true })
const files = []
for (const mib of SIZES) {
  for (const [kind, make] of Object.entries(KINDS)) {
    const name = `bench_${kind}_${mib}.json`
    const text = make(mib)
    writeFileSync(join(cache, name), text)
    files.push({ name, kind, mib, bytes: Buffer.byteLength(text) })
  }
}
writeFileSync(join(cache, 'bench_refused.json'), KINDS.numbers(50))
const LARGE_BYTES = 16 * MIB - 64
writeFileSync(join(cache, 'bench_large.json'), 'r'.repeat(LARGE_BYTES))

// A bridge call's latency (the slowest of calls made one after another)
// while a large cache file is read, and while one is written, against the
// same calls with nothing else running, in the same turn.
const LATENCY = `const done = arguments[arguments.length - 1];
  const [size] = arguments;
  const s = window.__shell;
  const ping = async () => {
    const t0 = performance.now();
    await s.invoke('plugin:app|version');
    return performance.now() - t0;
  };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 2));
  const during = async (work) => {
    let running = true;
    const latencies = [];
    const t0 = performance.now();
    const finished = work().finally(() => (running = false));
    while (running) {
      latencies.push(await ping());
      await pause();
    }
    await finished;
    return { slowest: Math.max(...latencies), calls: latencies.length, workMs: performance.now() - t0 };
  };
  (async () => {
    const idle = [];
    for (let i = 0; i < 20; i++) {
      idle.push(await ping());
      await pause();
    }
    const read = await during(() => s.invoke('read_json', { filename: 'bench_large.json' }));
    const data = 'w'.repeat(size);
    const write = await during(() => s.invoke('write_json', { filename: 'bench_large_out.json', data }));
    return { idle: Math.max(...idle), read, write };
  })().then(done, (error) => done({ error: String(error) }))`

const STEPS = `const done = arguments[arguments.length - 1];
  (async () => {
    const t0 = performance.now()
    const text = await window.__shell.invoke('read_json', { filename: arguments[0] })
    const t1 = performance.now()
    const value = JSON.parse(text)
    const t2 = performance.now()
    const out = JSON.stringify(value, null, 2)
    const t3 = performance.now()
    // Indented, a list of numbers grows 2.5 times and may pass the shell's
    // bound: the page then gets the refusal, which is timed as the write.
    const written = await window.__shell.invoke('write_json', { filename: 'bench_out.json', data: out }).then(() => null, String)
    const t4 = performance.now()
    return { read: t1 - t0, parse: t2 - t1, stringify: t3 - t2, write: t4 - t3, refused: written !== null && /too large/i.test(written), writeError: written }
  })().then(done, (error) => done({ error: String(error) }))`

try {
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  try {
    console.log(`cache files through the program (median of ${RUNS} runs; a title record is ${titleBytes} bytes indented):`)
    console.log('  file                        MiB   read ms  parse ms  stringify ms  write ms  read ms/MiB')
    for (const file of files) {
      const runs = []
      for (let run = 0; run < RUNS; run++) {
        const result = await app.session.executeAsync(STEPS, [file.name])
        if (result.error) throw new Error(`${file.name}: ${result.error}`)
        if (result.writeError && !result.refused) throw new Error(`${file.name}: write: ${result.writeError}`)
        runs.push(result)
      }
      const m = Object.fromEntries(['read', 'parse', 'stringify', 'write'].map((k) => [k, median(runs.map((r) => r[k]))]))
      const mib = file.bytes / MIB
      console.log(`  ${file.name.padEnd(26)} ${mib.toFixed(1).padStart(5)} ${m.read.toFixed(0).padStart(9)} ${m.parse.toFixed(0).padStart(9)}` +
        ` ${m.stringify.toFixed(0).padStart(13)} ${m.write.toFixed(0).padStart(9)} ${(m.read / mib).toFixed(0).padStart(12)}` +
        (runs.some((r) => r.refused) ? '  (the indented update passes 16 MiB: the write is its refusal)' : ''))
    }
    const refused = []
    for (let run = 0; run < RUNS; run++) {
      refused.push(await app.session.executeAsync(
        `const done = arguments[arguments.length - 1]; const t0 = performance.now();
         window.__shell.invoke('read_json', { filename: 'bench_refused.json' }).then(
           () => done({ error: 'answered' }), (error) => done({ ms: performance.now() - t0, text: String(error) }))`,
      ))
    }
    if (refused.some((r) => r.error)) throw new Error('a 50 MiB file was answered')
    console.log(`  a 50 MiB file is refused in ${median(refused.map((r) => r.ms)).toFixed(1)} ms: "${refused[0].text}"`)

    const latency = []
    for (let run = 0; run < RUNS; run++) {
      const result = await app.session.executeAsync(LATENCY, [LARGE_BYTES])
      if (result.error) throw new Error(`latency: ${result.error}`)
      latency.push(result)
    }
    const ms = (values) => `${median(values).toFixed(1)} ms [${Math.min(...values).toFixed(1)}..${Math.max(...values).toFixed(1)}]`
    const ratio = (key) => median(latency.map((r) => r[key].slowest / r.idle)).toFixed(2)
    console.log(`  a bridge call while a ${(LARGE_BYTES / MIB).toFixed(0)} MiB cache file is read: slowest ${ms(latency.map((r) => r.read.slowest))} (goal <= 50 ms),` +
      ` against ${ms(latency.map((r) => r.idle))} idle, ratio ${ratio('read')}; ${median(latency.map((r) => r.read.calls))} calls answered during ${median(latency.map((r) => r.read.workMs)).toFixed(0)} ms of reading`)
    console.log(`  a bridge call while one is written: slowest ${ms(latency.map((r) => r.write.slowest))} (goal <= 50 ms), ratio ${ratio('write')};` +
      ` ${median(latency.map((r) => r.write.calls))} calls answered during ${median(latency.map((r) => r.write.workMs)).toFixed(0)} ms of writing`)
  } finally {
    await app.close()
  }
} finally {
  profile.remove()
  await display.stop()
}

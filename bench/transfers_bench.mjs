// Many downloads at once from one loopback host: the program's
// download_file_from_url (200 calls in flight from the page) against curl
// doing the same transfers in parallel into the same kind of folder, and the
// two ways of running transfers that the program could use (a thread per
// transfer, one curl multi loop) side by side. Prints figures and ratios.
//
//   node bench/transfers_bench.mjs <program> <transfer_strategies> [runs]
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { createServer } from 'node:http'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile } from '../tests/e2e/harness.mjs'

const [program, strategies, runsText] = process.argv.slice(2)
if (!program || !strategies) {
  console.error('usage: node bench/transfers_bench.mjs <program> <transfer_strategies> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 3)
const COUNT = 200
const BODY_BYTES = 256 * 1024
const body = Buffer.alloc(BODY_BYTES, 7)
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const fmt = (n) => (Number.isFinite(n) ? n.toFixed(0) : 'n/a')
// Never synchronous: the server below lives in this process and must answer
// while curl and the strategies fetch from it.
const runProgram = promisify(execFile)

const server = createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length })
  res.end(body)
})
server.maxConnections = 10_000
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const base = `http://127.0.0.1:${server.address().port}/f`

async function timeCurl(folder) {
  const config = join(folder, 'curl.config')
  const lines = []
  for (let i = 0; i < COUNT; i++) lines.push(`url = "${base}/${i}"`, `output = "${join(folder, `curl-${i}`)}"`)
  writeFileSync(config, lines.join('\n') + '\n')
  const started = performance.now()
  await runProgram('curl', ['--parallel', '--parallel-immediate', '--parallel-max', String(COUNT), '-s', '-f', '-K', config])
  const ms = performance.now() - started
  const stored = readdirSync(folder).filter((n) => n.startsWith('curl-')).reduce((sum, n) => sum + statSync(join(folder, n)).size, 0)
  if (stored !== COUNT * BODY_BYTES) throw new Error(`curl stored ${stored} bytes`)
  return ms
}

async function timeProgram(app) {
  const result = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [base, count] = arguments;
     const t0 = performance.now();
     Promise.all(Array.from({ length: count }, (_, i) => window.__shell.invoke('download_file_from_url',
       { relativePath: 'frags', filename: 'bench-' + i, url: base + '/' + i })))
       .then((sizes) => done({ ms: performance.now() - t0, mib: sizes.reduce((a, b) => a + b, 0) }),
             (e) => done({ error: String(e) }));`,
    [base, COUNT],
  )
  if (result.error) throw new Error(result.error)
  if (Math.abs(result.mib - (COUNT * BODY_BYTES) / 1048576) > 1e-9) throw new Error(`the program stored ${result.mib} MiB`)
  return result.ms
}

const display = await Display.start()
const profile = new Profile()
const folder = mkdtempSync(join(tmpdir(), 'velmora-transfers-'))
const figures = { program: [], curl: [], threads: [], multi: [] }
try {
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  try {
    await timeProgram(app) // warm-up
    for (let run = 0; run < RUNS; run++) {
      figures.program.push(await timeProgram(app))
      rmSync(folder, { recursive: true, force: true })
      mkdirSync(folder)
      figures.curl.push(await timeCurl(folder))
      const out = JSON.parse((await runProgram(strategies, [base, String(COUNT)], { encoding: 'utf8' })).stdout)
      if (out.failed || out.bytes !== COUNT * BODY_BYTES || out.multi_bytes !== COUNT * BODY_BYTES) throw new Error(JSON.stringify(out))
      figures.threads.push(out.threads_ms)
      figures.multi.push(out.multi_ms)
    }
  } finally {
    await app.close()
  }
} finally {
  profile.remove()
  rmSync(folder, { recursive: true, force: true })
  await display.stop()
  server.close()
}

const p = median(figures.program)
const c = median(figures.curl)
const t = median(figures.threads)
const m = median(figures.multi)
console.log(`${COUNT} concurrent loopback downloads of ${BODY_BYTES / 1024} KiB (median of ${RUNS} runs):`)
console.log(`  program, download_file_from_url from the page: ${fmt(p)} ms`)
console.log(`  curl --parallel into files:                    ${fmt(c)} ms   (program / curl: ${(p / c).toFixed(2)}x)`)
console.log(`  libcurl, a thread per transfer:                ${fmt(t)} ms`)
console.log(`  libcurl, one multi loop on one thread:         ${fmt(m)} ms   (threads / multi: ${(t / m).toFixed(2)}x)`)

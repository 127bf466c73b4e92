// The data-carrying commands against references measured in the same run:
// the JSON cache against a bare script-message round trip of the same text,
// a large download against curl, and the file service's byte transport
// against base64 script messages and a request body to the bare window's own
// scheme. Both windows stay open and take turns, so drift of a shared
// machine falls on both; ratios are medians of per-turn ratios [min..max].
// The first call of each side is printed apart: it is not like the others.
//
//   node bench/commands_bench.mjs <program> <bare_webview> [runs]
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { rmSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile } from '../tests/e2e/harness.mjs'

const [program, bare, runsText] = process.argv.slice(2)
if (!program || !bare) {
  console.error('usage: node bench/commands_bench.mjs <program> <bare_webview> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 9)
const MiB = 1024 * 1024
const TEXT_BYTES = MiB
const FILE_BYTES = 5 * MiB
const IDLE_MS = 300
const DOWNLOAD_BYTES = 256 * MiB
const dist = join(dirname(program), 'dist')

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')

// Page-side helpers: a text of the size asked for (ASCII and Cyrillic, so
// the bridge's UTF-8 handling is on the path) and pseudo-random bytes.
const PAGE_HELPERS = `
  const makeText = (length) => {
    const unit = '{"название":"Ходячий замок","id":12345,"note":"plain ascii text"},';
    let text = unit.repeat(Math.ceil(length / unit.length));
    return text.slice(0, length);
  };
  const makeBytes = (length) => {
    const out = new Uint8Array(length);
    let state = 1;
    for (let i = 0; i < length; i++) {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      out[i] = state >>> 24;
    }
    return out;
  };
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  // Each call is timed from the same idle page: a call right after another
  // one of the same size runs warm, and the bare window makes several.
  const time = async (fn) => {
    await new Promise((resolve) => setTimeout(resolve, idleMs));
    const t0 = performance.now();
    const value = await fn();
    return [performance.now() - t0, value];
  };
  // The native codec when the engine has one, as the bridge does.
  const toBase64 = Uint8Array.prototype.toBase64 ? (bytes) => bytes.toBase64() : (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const fromBase64 = Uint8Array.fromBase64 ? (text) => Uint8Array.fromBase64(text) : (text) => {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  };`

// Runs an async page function body; it gets `runs`, `textBytes`, `fileBytes`
// and the helpers, and returns a value or throws.
function inPage(session, body) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [runs, textBytes, fileBytes, idleMs] = arguments;
     ${PAGE_HELPERS}
     (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.message || e) }))`,
    [RUNS, TEXT_BYTES, FILE_BYTES, IDLE_MS],
  ).then((value) => {
    if (value && value.error) throw new Error(value.error)
    return value
  })
}

// One turn of each kind on one side; the page keeps its text and bytes
// between turns, so only the calls are timed.
async function programTurn(session, kind) {
  if (kind === 'json') {
    return inPage(session, `
      window.benchText ??= makeText(textBytes);
      const text = window.benchText;
      const [write] = await time(() => window.__shell.invoke('write_json', { filename: 'bench.json', data: text }));
      const [read, back] = await time(() => window.__shell.invoke('read_json', { filename: 'bench.json' }));
      if (back !== text) throw new Error('read_json answered another text');
      return { write, read };`)
  }
  return inPage(session, `
    window.benchBytes ??= makeBytes(fileBytes);
    const bytes = window.benchBytes;
    const headers = { path: 'bench-wallpaper', options: JSON.stringify({ baseDir: 'AppConfig' }) };
    const [write] = await time(() => window.__shell.invoke('plugin:fs|write_file', bytes, { headers }));
    const [read, back] = await time(() => window.__shell.invoke('plugin:fs|read_file', { path: 'bench-wallpaper', options: { baseDir: 'AppConfig' } }));
    if (!same(back, bytes)) throw new Error('read_file answered other bytes');
    return { write, read };`)
}

async function bareTurn(session, kind) {
  if (kind === 'json') {
    return inPage(session, `
      const post = (name, value) => window.webkit.messageHandlers[name].postMessage(value);
      window.benchText ??= makeText(textBytes);
      const text = window.benchText;
      const [write] = await time(() => post('store', text));
      const [read, back] = await time(() => post('store', ''));
      if (back !== text) throw new Error('the bare window answered another text');
      return { write, read };`)
  }
  return inPage(session, `
    const post = (name, value) => window.webkit.messageHandlers[name].postMessage(value);
    window.benchBytes ??= makeBytes(fileBytes);
    const bytes = window.benchBytes;
    const figures = { base64: {}, stream: {}, whole: {} };
    {
      figures.base64.write = (await time(() => post('bytes', toBase64(bytes))))[0];
      const [ms, back] = await time(async () => fromBase64(await post('bytes', '')));
      if (!same(back, bytes)) throw new Error('base64 read answered other bytes');
      figures.base64.read = ms;

      figures.stream.write = (await time(async () => {
        const response = await fetch('/__bytes', { method: 'POST', body: bytes });
        if (!response.ok) throw new Error('POST failed: ' + response.status);
      }))[0];
      for (const [kind, query] of [['stream', ''], ['whole', '?whole']]) {
        const [readMs, got] = await time(async () => new Uint8Array(await (await fetch('/__bytes' + query)).arrayBuffer()));
        if (!same(got, bytes)) throw new Error(kind + ' GET answered other bytes');
        figures[kind].read = readMs;
      }
    }
    return figures;`)
}

// A loopback server holding one large body in memory.
async function bodyServer(size) {
  const body = Buffer.alloc(size)
  for (let i = 0; i < size; i += 4096) body[i] = i & 255
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size }).end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { url: `http://127.0.0.1:${server.address().port}/big.bin`, close: () => new Promise((resolve) => server.close(resolve)) }
}

function runCurl(url, target) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now()
    const child = spawn('curl', ['--silent', '--show-error', '--fail', '-o', target, url], { stdio: ['ignore', 'ignore', 'inherit'] })
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`curl exited with ${code}`))))
  })
}

// Program and curl take turns, so both meet the same state of the page cache.
async function downloadFigures(session, profile) {
  const server = await bodyServer(DOWNLOAD_BYTES)
  const dataDir = join(profile.dataHome, 'net.velmora.papp')
  const curlTarget = join(profile.root, 'curl-big.bin')
  const ours = []
  const theirs = []
  try {
    const runs = Math.min(RUNS, 3)
    for (let run = 0; run < runs; run++) {
      const t0 = performance.now()
      const answer = await session.invoke('download_file_from_url', { relativePath: 'frags', filename: 'big.bin', url: server.url })
      ours.push(performance.now() - t0)
      if (!answer.ok || answer.value !== DOWNLOAD_BYTES / MiB) throw new Error(`download answered ${JSON.stringify(answer)}`)
      theirs.push(await runCurl(server.url, curlTarget))
      if (statSync(curlTarget).size !== DOWNLOAD_BYTES) throw new Error('curl stored another size')
      rmSync(curlTarget)
      rmSync(join(dataDir, 'frags', 'big.bin'))
    }
  } finally {
    await server.close()
  }
  return { oursMs: median(ours), curlMs: median(theirs) }
}

async function openSide(display, binary, args, origin) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary, args, profile, origin })
  return { app, profile, close: async () => { await app.close(); profile.remove() } }
}

const sortedOf = (values) => [...values].sort((a, b) => a - b)
function paired(a, b) {
  const ratios = sortedOf(a.map((v, i) => v / b[i]).filter(Number.isFinite))
  return ratios.length ? `${fmt(median(ratios), 2)} [${fmt(ratios[0], 2)}..${fmt(ratios[ratios.length - 1], 2)}]` : 'n/a'
}

const display = await Display.start()
const sides = []
try {
  const ours = await openSide(display, program, [], 'app://localhost')
  sides.push(ours)
  const reference = await openSide(display, bare, [dist], 'bench://localhost')
  sides.push(reference)

  // The first turn of each side, apart: it is not like the ones after it.
  const first = { ours: await programTurn(ours.app.session, 'json'), bare: await bareTurn(reference.app.session, 'json') }
  const json = { ours: [], bare: [] }
  const bytes = { ours: [], bare: [] }
  for (let run = 0; run < RUNS; run++) {
    json.ours.push(await programTurn(ours.app.session, 'json'))
    json.bare.push(await bareTurn(reference.app.session, 'json'))
    bytes.ours.push(await programTurn(ours.app.session, 'bytes'))
    bytes.bare.push(await bareTurn(reference.app.session, 'bytes'))
  }
  const download = await downloadFigures(ours.app.session, ours.profile)

  const speed = (size, ms) => size / MiB / (ms / 1000)
  const total = (turn) => turn.write + turn.read
  const oursJson = json.ours.map(total)
  const bareJson = json.bare.map(total)
  console.log(`${RUNS} turns, the two windows taking turns; ratios are medians of per-turn ratios [min..max]`)
  console.log(`first turn (left out below): program write_json ${fmt(first.ours.write)} ms, read_json ${fmt(first.ours.read)} ms; bare send ${fmt(first.bare.write)} ms, answer ${fmt(first.bare.read)} ms`)
  console.log(`JSON cache, write_json + read_json of ${TEXT_BYTES / MiB} MiB text: program ${fmt(median(oursJson))} ms (write ${fmt(median(json.ours.map((t) => t.write)))}, read ${fmt(median(json.ours.map((t) => t.read)))}), bare script-message round trips of the same text ${fmt(median(bareJson))} ms (send ${fmt(median(json.bare.map((t) => t.write)))}, answer ${fmt(median(json.bare.map((t) => t.read)))}), ratio ${paired(oursJson, bareJson)} (goal <= 1.3)`)

  const { oursMs, curlMs } = download
  const oursSpeed = speed(DOWNLOAD_BYTES, oursMs)
  const curlSpeed = speed(DOWNLOAD_BYTES, curlMs)
  console.log(`download of ${DOWNLOAD_BYTES / MiB} MiB over loopback (median of ${Math.min(RUNS, 3)}): download_file_from_url ${fmt(oursSpeed)} MiB/s (${fmt(oursMs, 0)} ms), curl -o ${fmt(curlSpeed)} MiB/s (${fmt(curlMs, 0)} ms), speed ratio ${fmt(oursSpeed / curlSpeed, 2)} (goal >= 0.8)`)

  const column = (turns, pick) => turns.map(pick)
  const rows = [
    ['program, fs service', column(bytes.ours, (t) => t.write), column(bytes.ours, (t) => t.read)],
    ['bare, base64 script messages', column(bytes.bare, (t) => t.base64.write), column(bytes.bare, (t) => t.base64.read)],
    ['bare, own scheme: POST body / GET file stream', column(bytes.bare, (t) => t.stream.write), column(bytes.bare, (t) => t.stream.read)],
    ['bare, own scheme: GET of the file read whole', null, column(bytes.bare, (t) => t.whole.read)],
  ]
  console.log(`bytes of ${FILE_BYTES / MiB} MiB, write then read:`)
  for (const [name, write, read] of rows) {
    const writeText = write ? `write ${fmt(median(write))} ms (${fmt(speed(FILE_BYTES, median(write)))} MiB/s), ` : ''
    console.log(`  ${name}: ${writeText}read ${fmt(median(read))} ms (${fmt(speed(FILE_BYTES, median(read)))} MiB/s)`)
  }
  // The reference is the bare transport with the lowest median, paired turn
  // by turn: the least of three samples in every turn would be biased low
  // against the program's one sample.
  const fastest = (columns) => columns.reduce((best, column) => (median(column[1]) < median(best[1]) ? column : best))
  const [writeName, fastestWrite] = fastest([['base64', column(bytes.bare, (t) => t.base64.write)], ['stream', column(bytes.bare, (t) => t.stream.write)]])
  const [readName, fastestRead] = fastest([['base64', column(bytes.bare, (t) => t.base64.read)], ['stream', column(bytes.bare, (t) => t.stream.read)], ['whole', column(bytes.bare, (t) => t.whole.read)]])
  console.log(`  ratio program / fastest bare transport: write ${paired(rows[0][1], fastestWrite)} (bare ${writeName}), read ${paired(rows[0][2], fastestRead)} (bare ${readName}) (goal <= 1.2)`)
} finally {
  for (const side of sides) await side.close()
  await display.stop()
}

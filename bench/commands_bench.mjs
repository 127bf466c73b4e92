// The data-carrying commands against references measured in the same run:
// the JSON cache against a bare script-message round trip of the same text,
// a large download against curl, and the file service's byte transport
// against base64 script messages and a request body to the bare window's own
// scheme. Prints figures and ratios.
//
//   node bench/commands_bench.mjs <program> <bare_webview> [runs]
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { rmSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { Display, DrivenApp, Profile } from '../tests/e2e/harness.mjs'

const [program, bare, runsText] = process.argv.slice(2)
if (!program || !bare) {
  console.error('usage: node bench/commands_bench.mjs <program> <bare_webview> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 5)
const MiB = 1024 * 1024
const TEXT_BYTES = MiB
const FILE_BYTES = 5 * MiB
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
  const time = async (fn) => { const t0 = performance.now(); const value = await fn(); return [performance.now() - t0, value]; };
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
     const [runs, textBytes, fileBytes] = arguments;
     ${PAGE_HELPERS}
     (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.message || e) }))`,
    [RUNS, TEXT_BYTES, FILE_BYTES],
  ).then((value) => {
    if (value && value.error) throw new Error(value.error)
    return value
  })
}

async function programFigures(session) {
  return inPage(session, `
    const text = makeText(textBytes);
    const json = { write: [], read: [] };
    // One unmeasured turn first: the first call pays for warming up.
    for (let i = 0; i <= runs; i++) {
      const [write] = await time(() => window.__shell.invoke('write_json', { filename: 'bench.json', data: text }));
      const [read, back] = await time(() => window.__shell.invoke('read_json', { filename: 'bench.json' }));
      if (back !== text) throw new Error('read_json answered another text');
      if (i > 0) json.write.push(write), json.read.push(read);
    }
    const bytes = makeBytes(fileBytes);
    const headers = { path: 'bench-wallpaper', options: JSON.stringify({ baseDir: 'AppConfig' }) };
    const write = [], read = [];
    for (let i = 0; i < runs; i++) {
      write.push((await time(() => window.__shell.invoke('plugin:fs|write_file', bytes, { headers })))[0]);
      const [ms, back] = await time(() => window.__shell.invoke('plugin:fs|read_file', { path: 'bench-wallpaper', options: { baseDir: 'AppConfig' } }));
      if (!same(back, bytes)) throw new Error('read_file answered other bytes');
      read.push(ms);
    }
    return { json, write, read };`)
}

async function bareFigures(session) {
  return inPage(session, `
    const post = (name, value) => window.webkit.messageHandlers[name].postMessage(value);
    const text = makeText(textBytes);
    const json = { write: [], read: [] };
    for (let i = 0; i <= runs; i++) {
      const [write] = await time(() => post('store', text));
      const [read, back] = await time(() => post('store', ''));
      if (back !== text) throw new Error('the bare window answered another text');
      if (i > 0) json.write.push(write), json.read.push(read);
    }
    const bytes = makeBytes(fileBytes);
    const figures = { json, base64: { write: [], read: [] }, stream: { write: [], read: [] }, whole: { read: [] } };
    for (let i = 0; i < runs; i++) {
      figures.base64.write.push((await time(() => post('bytes', toBase64(bytes))))[0]);
      const [ms, back] = await time(async () => fromBase64(await post('bytes', '')));
      if (!same(back, bytes)) throw new Error('base64 read answered other bytes');
      figures.base64.read.push(ms);

      figures.stream.write.push((await time(async () => {
        const response = await fetch('/__bytes', { method: 'POST', body: bytes });
        if (!response.ok) throw new Error('POST failed: ' + response.status);
      }))[0]);
      for (const [kind, query] of [['stream', ''], ['whole', '?whole']]) {
        const [readMs, got] = await time(async () => new Uint8Array(await (await fetch('/__bytes' + query)).arrayBuffer()));
        if (!same(got, bytes)) throw new Error(kind + ' GET answered other bytes');
        figures[kind].read.push(readMs);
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

async function withApp(display, binary, args, origin, fn) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { binary, args, profile, origin })
  try {
    return await fn(app.session, profile)
  } finally {
    await app.close()
    profile.remove()
  }
}

const display = await Display.start()
try {
  const ours = await withApp(display, program, [], 'app://localhost', async (session, profile) => ({
    ...(await programFigures(session)),
    download: await downloadFigures(session, profile),
  }))
  const reference = await withApp(display, bare, [dist], 'bench://localhost', (session) => bareFigures(session))

  const speed = (bytes, ms) => bytes / MiB / (ms / 1000)
  const sum = ({ write, read }) => median(write.map((w, i) => w + read[i]))
  const json = sum(ours.json)
  const bareJson = sum(reference.json)
  console.log(`JSON cache, write_json + read_json of ${TEXT_BYTES / MiB} MiB text (median of ${RUNS}): program ${fmt(json)} ms (write ${fmt(median(ours.json.write))}, read ${fmt(median(ours.json.read))}), bare script-message round trips of the same text ${fmt(bareJson)} ms (send ${fmt(median(reference.json.write))}, answer ${fmt(median(reference.json.read))}), ratio ${fmt(json / bareJson, 2)} (goal <= 1.3)`)

  const { oursMs, curlMs } = ours.download
  const oursSpeed = speed(DOWNLOAD_BYTES, oursMs)
  const curlSpeed = speed(DOWNLOAD_BYTES, curlMs)
  console.log(`download of ${DOWNLOAD_BYTES / MiB} MiB over loopback (median of ${Math.min(RUNS, 3)}): download_file_from_url ${fmt(oursSpeed)} MiB/s (${fmt(oursMs, 0)} ms), curl -o ${fmt(curlSpeed)} MiB/s (${fmt(curlMs, 0)} ms), speed ratio ${fmt(oursSpeed / curlSpeed, 2)} (goal >= 0.8)`)

  const rows = [
    ['program, fs service (base64 script messages)', median(ours.write), median(ours.read)],
    ['bare, base64 script messages', median(reference.base64.write), median(reference.base64.read)],
    ['bare, own scheme: POST body / GET file stream', median(reference.stream.write), median(reference.stream.read)],
    ['bare, own scheme: GET of the file read whole', NaN, median(reference.whole.read)],
  ]
  console.log(`bytes of ${FILE_BYTES / MiB} MiB, write then read (median of ${RUNS}):`)
  for (const [name, write, read] of rows) {
    const writeText = Number.isFinite(write) ? `write ${fmt(write)} ms (${fmt(speed(FILE_BYTES, write))} MiB/s), ` : ''
    console.log(`  ${name}: ${writeText}read ${fmt(read)} ms (${fmt(speed(FILE_BYTES, read))} MiB/s)`)
  }
  const [, ourWrite, ourRead] = rows[0]
  const [, schemeWrite, schemeRead] = rows[2]
  console.log(`  ratio program / bare base64: write ${fmt(ourWrite / rows[1][1], 2)}, read ${fmt(ourRead / rows[1][2], 2)}; program / own scheme: write ${fmt(ourWrite / schemeWrite, 2)}, read ${fmt(ourRead / schemeRead, 2)} (stream) ${fmt(ourRead / rows[3][2], 2)} (whole)`)
} finally {
  await display.stop()
}

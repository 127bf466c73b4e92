// The update host of the test build and a workshop that makes signed packages,
// shared by every test of the self-update. The host's port is fixed by the
// build's settings, so a running server holds a lock on it until closed.
import { createServer } from 'node:https'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { SETTINGS_FILE, portFree, takeLock, waitFor } from './harness.mjs'

const fixture = (path) => fileURLToPath(new URL(`../${path}`, import.meta.url))

// Where the program of this platform asks for its manifest.
export const MANIFEST = '/zavez/linux/x86_64/manifest.json'

export function manifest({ version = 'v2.5.0', url, signature, notes = 'Исправления' }) {
  return { version, notes, pub_date: '2024-05-01T12:30:00Z', platforms: { 'linux-x86_64': { url, signature } } }
}

// Answers from a table of routes by raw URL that each test fills:
//   { status, body (Buffer), contentLength: false (chunked), pieces: [sizes],
//     hold (a promise awaited between pieces), wait (a promise awaited before
//     the status line is sent) }.
// Every request is kept in `requests` ({ url, headers }).
export class UpdateServer {
  routes = new Map()
  requests = []

  static async start({ timeoutMs = 240_000 } = {}) {
    const settings = JSON.parse(readFileSync(SETTINGS_FILE, 'utf8'))
    const { hostname, port } = new URL(settings.updateHost)
    const release = await takeLock(join(tmpdir(), `velmora-update-${port}.lock`), timeoutMs)
    const server = new UpdateServer()
    server.base = settings.updateHost
    server.release = release
    try {
      await waitFor(() => portFree(Number(port)), { timeoutMs, intervalMs: 500, what: `the update port ${port} to be free` })
      server.https = createServer({ key: readFileSync(fixture('fixtures/tls/leaf.key')), cert: readFileSync(fixture('fixtures/tls/leaf.pem')) },
        (req, res) => server.#answer(req, res).catch(() => res.destroy()))
      await new Promise((resolve, reject) => {
        server.https.once('error', reject)
        server.https.listen(Number(port), hostname, resolve)
      })
      return server
    } catch (error) {
      release()
      throw error
    }
  }

  url(path) {
    return `${this.base}${path}`
  }

  // Offers `version` as a package served by `route` at `path`.
  offer({ path, signature, route, version }) {
    this.routes.set(path, route)
    this.routes.set(MANIFEST, { body: Buffer.from(JSON.stringify(manifest({ version, url: this.url(path), signature }))) })
  }

  requestsFor(url) {
    return this.requests.filter((request) => request.url === url)
  }

  async #answer(req, res) {
    this.requests.push({ url: req.url, headers: req.headers })
    const route = this.routes.get(req.url)
    if (!route) {
      res.writeHead(404, { 'content-length': 0 })
      return res.end()
    }
    if (route.wait) await route.wait
    const body = route.body ?? Buffer.alloc(0)
    // Without Content-Length the body goes out chunked.
    const headers = route.contentLength === false || route.status === 204 ? {} : { 'content-length': body.length }
    res.writeHead(route.status ?? 200, headers)
    let offset = 0
    for (const [index, size] of (route.pieces ?? [body.length]).entries()) {
      if (index > 0 && route.hold) await route.hold
      res.write(body.subarray(offset, offset + size))
      offset += size
    }
    res.end()
  }

  async close() {
    try {
      if (this.https) {
        this.https.closeAllConnections()
        await new Promise((resolve) => this.https.close(resolve))
      }
    } finally {
      this.release()
    }
  }
}

// Packages are made and signed in a folder of their own, with the test keys
// (`test` is the one the test build trusts, `other` is not).
export class Workshop {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'velmora-update-e2e-'))
    this.count = 0
  }

  file(bytes) {
    const path = join(this.root, `package-${++this.count}`)
    writeFileSync(path, bytes)
    return path
  }

  // The manifest's form of a signature: the whole .minisig text in base64.
  sign(path, key = 'test') {
    execFileSync('minisign', ['-S', '-s', fixture(`fixtures/update-keys/${key}.key`), '-m', path, '-x', `${path}.minisig`], { stdio: ['ignore', 'ignore', 'pipe'] })
    return readFileSync(`${path}.minisig`).toString('base64')
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true })
  }
}

// A promise with its resolve, for holding a route until a test lets it go.
export function gate() {
  let open
  const promise = new Promise((resolve) => (open = resolve))
  return { promise, open }
}

// The stand-in on the fixed ports the program was built with, taken under a lock.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { alive, portFree } from './processes.mjs'
import { waitFor } from './x11.mjs'

// The settings file the program under test was built with (its hosts' ports).
export const SETTINGS_FILE = process.env.VELMORA_SETTINGS || fileURLToPath(new URL('../settings.test.json', import.meta.url))

// Takes a lock folder shared by every test process; a lock whose owner died is taken over.
export async function takeLock(path, timeoutMs) {
  await waitFor(() => {
    try {
      mkdirSync(path)
      writeFileSync(join(path, 'owner'), String(process.pid))
      return true
    } catch (error) {
      if (error.code !== 'EEXIST') throw error
    }
    let owner = 0
    try {
      owner = Number(readFileSync(join(path, 'owner'), 'utf8'))
    } catch {
      // the owner is still writing its pid, or just left
    }
    if (owner && !alive(owner)) rmSync(path, { recursive: true, force: true })
    return false
  }, { timeoutMs, intervalMs: 200, what: `the lock ${path}` })
  return () => rmSync(path, { recursive: true, force: true })
}

// The stand-in platform on the ports the program was built with. Those ports
// are fixed, and test files run side by side, so they stay under a lock until
// stop() is called.
// Worktrees on one machine take turns on the fixed ports, so the wait for the
// lock is long; a lock whose owner died is taken over at once.
export const FIXED_PORT_WAIT_MS = 1_200_000

export async function startBuiltStandin({ timeoutMs = FIXED_PORT_WAIT_MS } = {}) {
  const settings = JSON.parse(readFileSync(SETTINGS_FILE, 'utf8'))
  const { portsFromSettings, startStandin } = await import('../standin/server.mjs')
  const ports = portsFromSettings(settings)
  const release = await takeLock(join(tmpdir(), `velmora-standin-${ports.api1}.lock`), timeoutMs)
  try {
    // Something outside the lock may still hold a port; wait rather than fail half-bound.
    await waitFor(async () => (await Promise.all(Object.values(ports).map(portFree))).every(Boolean), {
      timeoutMs,
      intervalMs: 500,
      what: `the stand-in ports ${Object.values(ports).join(', ')} to be free`,
    })
    const standin = await startStandin({ ports })
    const stop = standin.stop
    standin.stop = async () => {
      try {
        await stop()
      } finally {
        release()
      }
    }
    return standin
  } catch (error) {
    release()
    throw error
  }
}

// A test file's stand-in: started before its tests (with the shots folder made)
// and stopped after them. The value stands for the running stand-in, so the
// file's tests use it as they would the stand-in itself.
export function useBuiltStandin({ before, after }, { shots } = {}) {
  let running
  before(async () => {
    running = await startBuiltStandin()
    if (shots) mkdirSync(shots, { recursive: true })
  })
  after(async () => {
    await running?.stop()
  })
  return new Proxy({}, {
    get(_, name) {
      const value = running[name]
      return typeof value === 'function' ? value.bind(running) : value
    },
  })
}

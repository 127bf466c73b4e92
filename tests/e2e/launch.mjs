// The program under test, driven through WebKitWebDriver or launched plainly.
import { spawn } from 'node:child_process'
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Profile } from './profile.mjs'
import { alive, childrenOf, freePort } from './processes.mjs'
import { waitFor, stopProcess } from './x11.mjs'
import { Session, driverReady } from './webdriver.mjs'

// The test build of this checkout, unless VELMORA_BIN names another.
export const PROGRAM = process.env.VELMORA_BIN || fileURLToPath(new URL('../../build/test/velmora', import.meta.url))
export const APP_ORIGIN = 'app://localhost'
// For benchmarks whose one script runs tens of thousands of calls.
export const LONG_SCRIPT_MS = 600_000
export const APP_START = `${APP_ORIGIN}/index.html`
export const PRODUCT = 'velmora'

// A missing test build fails the start with its path, not as a driver that
// never answers. (Other binaries may be names found through PATH.)
function requireProgram(binary) {
  if (binary === PROGRAM && !existsSync(binary)) throw new Error(`no program at ${binary}: build it with scripts/build.sh test, or set VELMORA_BIN`)
}

function exitCodeFile(profile) {
  return join(profile.root, 'exit-code')
}

// A script in the profile that runs `binary` as its child and writes the exit
// code to the profile once it ends; renamed into place so a reader never sees
// half of it.
function exitRecordingWrapper(profile, binary) {
  const script = join(profile.root, 'run-recording-exit')
  const file = exitCodeFile(profile)
  writeFileSync(script, `#!/bin/sh\n'${binary}' "$@"\necho $? > '${file}.part' && mv '${file}.part' '${file}'\n`)
  chmodSync(script, 0o755)
  return script
}

// The program under WebKitWebDriver, its page loaded.
export class DrivenApp {
  constructor({ display, profile, driver, session, pid, window, driverLog, driverStdout = [] }) {
    Object.assign(this, { display, profile, driver, session, pid, window, driverLog, driverStdout })
  }

  // The program's standard output so far: WebKitWebDriver starts the program
  // with its own standard output, so it arrives on the driver's (mixed with
  // whatever the driver itself writes there).
  stdout() {
    return Buffer.concat(this.driverStdout).toString('utf8')
  }

  // `env` is added to the program's environment; with `recordExit` the
  // program runs under a small shell script that keeps its exit code (see
  // exitCode()), since WebKitWebDriver reaps it without telling anyone.
  // `scriptTimeoutMs` replaces WebDriver's 30 s limit of a script.
  static async open(display, { binary = PROGRAM, args = [], profile, origin = APP_ORIGIN, env = {}, recordExit = false, scriptTimeoutMs } = {}) {
    requireProgram(binary)
    const ownProfile = !profile
    profile ??= new Profile()
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...profile.env(display), ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    const driverLog = []
    const driverStdout = []
    driver.stdout.on('data', (chunk) => driverLog.push(String(chunk)))
    driver.stdout.on('data', (chunk) => driverStdout.push(chunk))
    driver.stderr.on('data', (chunk) => driverLog.push(String(chunk)))
    const app = new DrivenApp({ display, profile, driver, driverLog, driverStdout })
    try {
      const base = `http://127.0.0.1:${port}`
      await waitFor(() => driverReady(base), { what: 'WebKitWebDriver' })
      app.session = await Session.create(base, {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: recordExit ? exitRecordingWrapper(profile, binary) : binary, args: ['--automation', ...args] } },
      })
      if (scriptTimeoutMs) await app.session.setScriptTimeout(scriptTimeoutMs)
      app.pid = await waitFor(() => {
        const started = childrenOf(driver.pid).find((pid) => existsSync(`/proc/${pid}`))
        return recordExit && started ? childrenOf(started)[0] : started
      }, { what: 'the program process' })
      await app.waitForLoad(origin)
      app.window = await waitFor(async () => (await display.windowsOf(app.pid))[0], { what: 'the program window' })
      return app
    } catch (error) {
      error.message += `\n--- WebKitWebDriver output ---\n${driverLog.join('')}`
      await app.close()
      if (ownProfile) profile.remove()
      throw error
    }
  }

  // The program's exit code once it has ended under `recordExit` (128 plus
  // the signal's number when a signal ended it), else null.
  exitCode() {
    const file = exitCodeFile(this.profile)
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null
  }

  // Waits until the top document has fired `load` on the application's origin.
  async waitForLoad(origin = APP_ORIGIN) {
    await waitFor(
      async () => {
        const state = await this.session.execute('return [document.readyState, location.href]')
        return state[0] === 'complete' && state[1].startsWith(origin)
      },
      { what: 'the page load', timeoutMs: 30_000 },
    )
  }

  async close() {
    if (this.session) await this.session.delete().catch(() => {})
    await stopProcess(this.driver)
    if (this.pid && alive(this.pid)) {
      process.kill(this.pid, 'SIGTERM')
      await waitFor(() => !alive(this.pid), { timeoutMs: 3_000, what: 'the program to stop' }).catch(() => process.kill(this.pid, 'SIGKILL'))
    }
  }
}

// The program started like a user would start it: no WebDriver, output and
// exit code collected.
export class LaunchedApp {
  constructor(display, { binary = PROGRAM, args = [], profile = new Profile(), env = {} } = {}) {
    requireProgram(binary)
    this.profile = profile
    this.stdout = ''
    this.stderr = ''
    this.child = spawn(binary, args, { env: { ...profile.env(display), ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    this.child.stdout.on('data', (chunk) => (this.stdout += chunk))
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk))
    this.exited = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => resolve({ code, signal }))
      this.child.once('error', (error) => resolve({ code: null, signal: null, error }))
    })
  }

  get pid() {
    return this.child.pid
  }

  async stop() {
    await stopProcess(this.child)
    return this.exited
  }
}

// A GLib critical or warning line, as GLib writes it to standard error.
export const GLIB_COMPLAINT = /-(CRITICAL|WARNING) \*\*/

// A script that runs the program with its standard error kept in a file, for
// DrivenApp's `binary` (WebKitWebDriver does not pass it on); `exec` keeps
// the program's pid.
export function stderrKeeper(profile, binary = PROGRAM) {
  const script = join(profile.root, 'keep-stderr')
  const file = join(profile.root, 'stderr.txt')
  writeFileSync(script, `#!/bin/sh\nexec '${binary}' "$@" 2>>'${file}'\n`)
  chmodSync(script, 0o755)
  const read = () => (existsSync(file) ? readFileSync(file, 'utf8') : '')
  return { script, read, complaints: () => read().split('\n').filter((line) => GLIB_COMPLAINT.test(line)) }
}

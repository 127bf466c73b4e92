// Runs the real program for tests: on an X display of its own, with every
// per-user folder in a temporary profile, either driven through
// WebKitWebDriver or launched plainly.
import { spawn } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Display, sleep, stopProcess, waitFor } from './x11.mjs'
import { Session, driverReady } from './webdriver.mjs'

export { Display, sleep, waitFor }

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

// Schemes the recording stand-in of the system's default handler takes.
const RECORDED_SCHEMES = ['http', 'https', 'mailto', 'tel']

// A temporary home with every XDG folder inside it, and a stand-in for the
// system's default URL handler that writes each address it gets to a file.
export class Profile {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'))
    const dir = (...parts) => {
      const path = join(this.root, ...parts)
      mkdirSync(path, { recursive: true })
      return path
    }
    this.home = dir('home')
    this.dataHome = dir('home', '.local', 'share')
    this.stateHome = dir('home', '.local', 'state')
    this.cacheHome = dir('home', '.cache')
    this.configHome = dir('home', '.config')
    this.runtimeDir = dir('runtime')
    chmodSync(this.runtimeDir, 0o700)
    this.openedLog = join(this.root, 'opened.txt')
    this.#installRecorder()
  }

  #installRecorder() {
    const script = join(this.root, 'record-open')
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedLog}'\n`)
    chmodSync(script, 0o755)
    const applications = join(this.dataHome, 'applications')
    mkdirSync(applications, { recursive: true })
    writeFileSync(
      join(applications, 'velmora-test-recorder.desktop'),
      ['[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${script} %u`, 'NoDisplay=true',
        `MimeType=${RECORDED_SCHEMES.map((s) => `x-scheme-handler/${s};`).join('')}`, ''].join('\n'),
    )
    writeFileSync(
      join(this.configHome, 'mimeapps.list'),
      ['[Default Applications]', ...RECORDED_SCHEMES.map((s) => `x-scheme-handler/${s}=velmora-test-recorder.desktop`), ''].join('\n'),
    )
  }

  // Addresses the default handler was started with, in order.
  opened() {
    if (!existsSync(this.openedLog)) return []
    return readFileSync(this.openedLog, 'utf8').split('\n').filter(Boolean)
  }

  env(display) {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_STATE_HOME: this.stateHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      XDG_DATA_DIRS: '/usr/local/share:/usr/share',
      XDG_CONFIG_DIRS: '/etc/xdg',
      TMPDIR: this.runtimeDir,
      DISPLAY: display.name,
      GDK_BACKEND: 'x11',
      // Handlers must be found through mimeapps.list, not a desktop portal.
      GTK_USE_PORTAL: '0',
      GIO_USE_VFS: 'local',
      NO_AT_BRIDGE: '1',
      // No session bus: nothing of the host's session is reached.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(this.runtimeDir, 'no-bus')}`,
    }
    if (process.env.WEBKIT_DISABLE_COMPOSITING_MODE) env.WEBKIT_DISABLE_COMPOSITING_MODE = process.env.WEBKIT_DISABLE_COMPOSITING_MODE
    return env
  }

  // The web view's own processes can outlive the program by a moment and still write into the profile.
  remove() {
    rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

export function childrenOf(pid) {
  const out = []
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim()
      if (text) out.push(...text.split(/\s+/).map(Number))
    }
  } catch {
    // the process is gone
  }
  return out
}

function alive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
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

// One display per test file; each test asks for an app of its own and gets
// it closed and its profile removed when it ends, pass or fail.
export function useDisplay(hooks) {
  const state = { display: null }
  hooks.before(async () => {
    state.display = await Display.start()
  })
  hooks.after(async () => {
    if (state.display) await state.display.stop()
  })
  return {
    get display() {
      return state.display
    },
    async openApp(t, options = {}) {
      const profile = options.profile ?? new Profile()
      let app
      t.after(async () => {
        if (app) await app.close()
        profile.remove()
      })
      app = await DrivenApp.open(state.display, { ...options, profile })
      return app
    },
    launch(t, options = {}) {
      const profile = options.profile ?? new Profile()
      const app = new LaunchedApp(state.display, { ...options, profile })
      t.after(async () => {
        await app.stop()
        profile.remove()
      })
      return app
    },
  }
}

// The settings file the program under test was built with (its hosts' ports).
export const SETTINGS_FILE = process.env.VELMORA_SETTINGS || fileURLToPath(new URL('../settings.test.json', import.meta.url))

export function portFree(port) {
  return new Promise((resolve) => {
    const server = createServer()
    server.once('error', () => resolve(false))
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)))
  })
}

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

// WebKitWebDriver's screenshot does not answer under Xvfb here, so pictures
// come from the X server itself: the window's area of the root window.
export async function saveWindowShot(display, window, path) {
  const g = await display.geometry(window)
  return display.saveShot(path, g.x, g.y, g.width, g.height)
}

// The shell's "Error" dialog on the display, if one is shown.
export async function errorDialog(display) {
  const out = await display.xdotool('search', '--onlyvisible', '--name', '^Error$').catch(() => '')
  return out.split('\n').filter(Boolean).map(Number)[0] ?? null
}

// GTK takes no synthetic key events: the dialog is focused and OK pressed
// through the X test extension.
export async function pressOk(display, dialog) {
  await display.xdotool('windowactivate', '--sync', dialog).catch(() => {})
  await display.xdotool('key', 'Return')
}

// The program's main window (by its title), if it shows one.
export async function mainWindow(display, pid) {
  for (const id of await display.windowsOf(pid)) {
    const name = await display.xdotool('getwindowname', id).catch(() => '')
    if (name.trim() === 'velmora - аниме платформа') return id
  }
  return null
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

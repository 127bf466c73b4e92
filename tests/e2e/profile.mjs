// A temporary profile for one run of the program.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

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

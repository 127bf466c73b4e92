// An X display of our own (Xvfb with a window manager) and the X11 facts
// tests read about a window: geometry, hints, state.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

export const SCREEN = { width: 1600, height: 1000 }

// Shadows and fades off, so a window's pixels are its own.
const COMPOSITORS = {
  xcompmgr: ['-n'],
  picom: ['--backend', 'xrender', '--config', '/dev/null', '--no-fading-openclose'],
}

const COMPOSITED = `
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
print('yes' if Gdk.Screen.get_default().is_composited() else 'no')
`

const BACKDROP = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk, GLib
r, g, b, w, h = (int(v) for v in sys.argv[1:6])
window = Gtk.Window()
window.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
window.set_decorated(False)
window.set_accept_focus(False)
window.move(0, 0)
window.set_default_size(w, h)
css = Gtk.CssProvider()
css.load_from_data(('window { background: rgb(%d, %d, %d); }' % (r, g, b)).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
`

// Takes [path, x, y, width, height] lines and answers each with "ok" once
// that rectangle of the root window is saved as a PNG file.
const GRAB_SERVER = `
import sys, json, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
for line in sys.stdin:
    path, x, y, w, h = json.loads(line)
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    if shot is None:
        print('nothing to grab', flush=True)
        continue
    shot.savev(path, 'png', [], [])
    print('ok', flush=True)
`

// Grabs a rectangle of the root window as packed RGB bytes on standard output.
const GRAB = `
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
x, y, w, h = (int(v) for v in sys.argv[1:5])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
if shot is None:
    sys.exit('nothing to grab')
data, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
out = bytearray()
for row in range(h):
    line = data[row * stride:row * stride + w * n]
    out += line if n == 3 else bytes(v for i, v in enumerate(line) if i % 4 != 3)
sys.stdout.buffer.write(bytes(out))
`

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Polls `probe` until it returns something truthy; the last error or value
// goes into the failure so a timeout says what was seen.
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
      last = value
    } catch (error) {
      last = error
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`)
    await sleep(intervalMs)
  }
}

function waitExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((resolve) => child.once('exit', resolve))
}

// Sends SIGTERM, then SIGKILL if the process outlives the grace period.
export async function stopProcess(child, graceMs = 3_000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs)
  await waitExit(child)
  clearTimeout(timer)
}

// The pointer's cursor as the X server shows it now: size, hot spot and a
// digest of its pixels, which tell one cursor shape from another.
const CURSOR = `
import ctypes, hashlib, json
from ctypes import c_short, c_ushort, c_ulong, c_char_p, c_void_p, POINTER
class Image(ctypes.Structure):
    _fields_ = [('x', c_short), ('y', c_short), ('width', c_ushort), ('height', c_ushort), ('xhot', c_ushort), ('yhot', c_ushort),
                ('serial', c_ulong), ('pixels', POINTER(c_ulong)), ('atom', c_ulong), ('name', c_char_p)]
x11 = ctypes.CDLL('libX11.so.6')
fixes = ctypes.CDLL('libXfixes.so.3')
x11.XOpenDisplay.restype = c_void_p
fixes.XFixesGetCursorImage.restype = POINTER(Image)
fixes.XFixesGetCursorImage.argtypes = [c_void_p]
display = x11.XOpenDisplay(None)
image = fixes.XFixesGetCursorImage(display).contents
pixels = bytes(memoryview((c_ulong * (image.width * image.height)).from_address(ctypes.addressof(image.pixels.contents))).cast('B'))
print(json.dumps({'width': image.width, 'height': image.height, 'hot': [image.xhot, image.yhot], 'digest': hashlib.sha256(pixels).hexdigest()[:16]}))
`

export class Display {
  constructor(number, server, manager, home) {
    this.number = number
    this.name = `:${number}`
    this.server = server
    this.manager = manager
    this.home = home
  }

  // Starts Xvfb on a display number it picks itself, then openbox on it.
  static async start() {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    })
    let errors = ''
    server.stderr.on('data', (chunk) => (errors += chunk))
    const number = await new Promise((resolve, reject) => {
      let text = ''
      server.stdio[3].on('data', (chunk) => {
        text += chunk
        if (text.includes('\n')) resolve(Number.parseInt(text, 10))
      })
      server.once('error', reject)
      server.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${errors}`)))
    })
    // The window manager gets a home of its own so no user configuration leaks in.
    const home = mkdtempSync(join(tmpdir(), 'velmora-wm-'))
    const manager = spawn('openbox', ['--sm-disable'], {
      stdio: 'ignore',
      env: { PATH: process.env.PATH, DISPLAY: `:${number}`, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache') },
    })
    const display = new Display(number, server, manager, home)
    try {
      await waitFor(async () => /window id #/.test(await display.xprop('-root', '_NET_SUPPORTING_WM_CHECK')), { what: 'the window manager' })
    } catch (error) {
      await display.stop()
      throw error
    }
    return display
  }

  async stop() {
    await stopProcess(this.grabber)
    await stopProcess(this.manager)
    await stopProcess(this.server)
    rmSync(this.home, { recursive: true, force: true })
  }

  async tool(command, args, { encoding = 'utf8' } = {}) {
    const { stdout } = await run(command, args, { env: { PATH: process.env.PATH, DISPLAY: this.name }, timeout: 15_000, encoding, maxBuffer: 64 << 20 })
    return stdout
  }

  // Whether a compositing manager owns the screen's compositing selection.
  async composited() {
    return (await this.tool('/usr/bin/python3', ['-c', COMPOSITED])).trim() === 'yes'
  }

  // Starts a compositing manager (`xcompmgr` or `picom`) and waits until it
  // composites; stop it with stopProcess().
  async startCompositor(name) {
    const child = spawn(name, COMPOSITORS[name], { stdio: 'ignore', env: { PATH: process.env.PATH, DISPLAY: this.name, HOME: this.home } })
    try {
      await waitFor(() => this.composited(), { what: `${name} to composite` })
    } catch (error) {
      await stopProcess(child)
      throw error
    }
    return child
  }

  // A borderless window of one colour over the whole screen, kept below every
  // other window like a desktop; stop it with stopProcess().
  async startBackdrop([red, green, blue]) {
    const child = spawn('/usr/bin/python3', ['-c', BACKDROP, ...[red, green, blue, SCREEN.width, SCREEN.height].map(String)], {
      stdio: 'ignore',
      env: { PATH: process.env.PATH, DISPLAY: this.name, NO_AT_BRIDGE: '1' },
    })
    try {
      await waitFor(async () => {
        if (child.exitCode !== null) throw new Error(`the backdrop window ended with ${child.exitCode}`)
        const corner = (await this.pixels(0, 0, 1, 1)).at(0, 0)
        return corner.every((v, i) => v === [red, green, blue][i])
      }, { what: 'the backdrop window' })
    } catch (error) {
      await stopProcess(child)
      throw error
    }
    return child
  }

  // The screen's pixels in a rectangle, as read from the X server (what a
  // compositor put there, when one runs): { width, height, at(x, y) -> [r, g, b] }.
  async pixels(x, y, width, height) {
    const data = await this.tool('/usr/bin/python3', ['-c', GRAB, ...[x, y, width, height].map(String)], { encoding: 'buffer' })
    if (data.length !== width * height * 3) throw new Error(`read ${data.length} bytes of ${width} x ${height} pixels`)
    return { width, height, at: (px, py) => [...data.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)] }
  }

  // Saves the screen's pixels in a rectangle as a PNG file. One grabbing
  // process serves the display, since starting one costs more than a picture.
  saveShot(path, x, y, width, height) {
    // One request at a time, so each answer is the one asked for.
    const turn = (this.grabTurn ?? Promise.resolve()).catch(() => {}).then(() => this.#grab(path, x, y, width, height))
    this.grabTurn = turn
    return turn
  }

  #grab(path, x, y, width, height) {
    if (!this.grabber || this.grabber.exitCode !== null) {
      this.grabber = spawn('/usr/bin/python3', ['-c', GRAB_SERVER], { stdio: ['pipe', 'pipe', 'ignore'], env: { PATH: process.env.PATH, DISPLAY: this.name } })
      this.grabber.stdout.setEncoding('utf8')
    }
    const grabber = this.grabber
    const answer = new Promise((resolve, reject) => {
      const done = (line) => {
        grabber.off('exit', gone)
        if (line.startsWith('ok')) resolve(path)
        else reject(new Error(`no picture of ${width} x ${height} at ${x}, ${y}: ${line.trim()}`))
      }
      const gone = () => reject(new Error('the grabbing process ended'))
      grabber.stdout.once('data', done)
      grabber.once('exit', gone)
    })
    grabber.stdin.write(`${JSON.stringify([path, x, y, width, height])}\n`)
    return answer
  }

  async cursor() {
    return JSON.parse(await this.tool('/usr/bin/python3', ['-c', CURSOR]))
  }

  xprop(...args) {
    return this.tool('xprop', args)
  }

  xdotool(...args) {
    return this.tool('xdotool', args.map(String))
  }

  // Visible top-level windows of a process (by _NET_WM_PID).
  async windowsOf(pid) {
    try {
      const out = await this.xdotool('search', '--onlyvisible', '--pid', pid)
      return out.split('\n').filter(Boolean).map(Number)
    } catch {
      return []
    }
  }

  async geometry(window) {
    const out = await this.tool('xwininfo', ['-id', String(window)])
    const number = (label) => Number.parseInt(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1], 10)
    return {
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
      viewable: /Map State:\s+IsViewable/.test(out),
    }
  }

  // The window manager's frame around the window: left, right, top, bottom.
  async frameExtents(window) {
    const out = await this.xprop('-id', String(window), '_NET_FRAME_EXTENTS')
    const match = out.match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/)
    if (!match) return null
    const [left, right, top, bottom] = match.slice(1).map(Number)
    return { left, right, top, bottom }
  }

  // _MOTIF_WM_HINTS as { flags, functions, decorations }, or null when unset.
  async motifHints(window) {
    const out = await this.xprop('-id', String(window), '_MOTIF_WM_HINTS')
    const match = out.match(/=\s*(.+)$/m)
    if (!match) return null
    const [flags, functions, decorations] = match[1].split(',').map((part) => Number(part.trim()))
    return { flags, functions, decorations }
  }

  async minimumSize(window) {
    const out = await this.xprop('-id', String(window), 'WM_NORMAL_HINTS')
    const match = out.match(/minimum size:\s*(\d+) by (\d+)/)
    return match ? { width: Number(match[1]), height: Number(match[2]) } : null
  }

  async netState(window) {
    const out = await this.xprop('-id', String(window), '_NET_WM_STATE')
    const match = out.match(/=\s*(.*)$/m)
    return new Set(match ? match[1].split(',').map((atom) => atom.trim()).filter(Boolean) : [])
  }

  async isMaximized(window) {
    const state = await this.netState(window)
    return state.has('_NET_WM_STATE_MAXIMIZED_VERT') && state.has('_NET_WM_STATE_MAXIMIZED_HORZ')
  }
}

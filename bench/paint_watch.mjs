// Watches a window from outside as a user sees it, grabbing its pixels every
// few milliseconds from the moment it can be read: when it first shows more
// than one colour (the page painted), when it settled (no grab differed for
// a second after that), and each distinct frame before it settled, so an
// empty or clear frame right after the map can be seen. The watcher starts
// before the program is executed and says "ready" once its own start is
// over, so that start lands on no side; then it is given the window.
import { spawn } from 'node:child_process'
import { stopProcess } from '../tests/e2e/x11.mjs'

const WATCH = `
import sys, time, json, os, gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
display = GdkX11.X11Display.get_default()
print('ready', flush=True)
xid, frames_dir = (sys.stdin.readline().split() + [''])[:2]
window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
SETTLE = 1.0
MAX_SAVED = 12
deadline = time.time() + 30
mapped = paint = None
last = None
changed_at = None
frames = []
while time.time() < deadline:
    w, h = window.get_width(), window.get_height()
    shot = Gdk.pixbuf_get_from_window(window, 0, 0, w, h) if w > 1 and h > 1 else None
    now = time.time() * 1000
    if shot is None:
        time.sleep(0.002)
        continue
    if mapped is None:
        mapped = now
    data = shot.get_pixels()
    n = shot.get_n_channels()
    step = max(1, len(data) // (4096 * n)) * n
    samples = [bytes(data[i:i + n]) for i in range(0, len(data) - n, step)]
    colours = set(samples)
    # A change of a few sampled pixels (a caret) is no new frame.
    if last is None or sum(1 for a, b in zip(samples, last) if a != b) > len(samples) // 100:
        last = samples
        changed_at = now
        top = max(colours, key=samples.count)
        frame = {'at': now, 'colours': len(colours), 'main': list(top), 'mainShare': round(samples.count(top) / len(samples), 3)}
        if frames_dir and len(frames) < MAX_SAVED:
            frame['file'] = os.path.join(frames_dir, 'frame-%02d.png' % len(frames))
            shot.savev(frame['file'], 'png', [], [])
        frames.append(frame)
        if paint is None and len(colours) > 1:
            paint = now
    elif paint is not None and now - changed_at >= SETTLE * 1000:
        break
    time.sleep(0.002)
settled = changed_at if paint is not None and time.time() < deadline else None
print(json.dumps({'mapped': mapped, 'paint': paint, 'settled': settled, 'frames': frames}), flush=True)
`

/**
 * A started watcher; `watch(window, framesDir?)` hands it the window and
 * gives epoch milliseconds: `mapped` (the first readable grab), `paint`,
 * `settled` (null when it never did within 30 s) and `frames`.
 */
export async function startPaintWatch(display) {
  const watcher = spawn('/usr/bin/python3', ['-c', WATCH], { env: { PATH: process.env.PATH, DISPLAY: display.name }, stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = []
  let wake = () => {}
  watcher.stdout.setEncoding('utf8')
  let pending = ''
  watcher.stdout.on('data', (chunk) => {
    pending += chunk
    const parts = pending.split('\n')
    pending = parts.pop()
    lines.push(...parts)
    wake()
  })
  const exited = new Promise((resolve) => watcher.once('exit', resolve))
  const nextLine = async () => {
    while (lines.length === 0) {
      const woke = new Promise((resolve) => (wake = resolve))
      if ((await Promise.race([woke.then(() => 'line'), exited.then(() => 'exit')])) === 'exit' && lines.length === 0) throw new Error('the paint watcher ended')
    }
    return lines.shift()
  }
  if ((await nextLine()) !== 'ready') throw new Error('the paint watcher did not start')
  return {
    watch: async (window, framesDir = '') => {
      watcher.stdin.end(`${window} ${framesDir}\n`)
      const result = JSON.parse(await nextLine())
      if (result.paint === null) throw new Error('the window never painted')
      return result
    },
    stop: () => stopProcess(watcher),
  }
}

// Watching hand-offs from the page and the display: the links the page is
// told of, and every program window that shows.
import assert from 'node:assert/strict'

export const EVENT = 'deep-link://new-url'

// Collects every payload of the event into window.__links.
export async function listenForLinks(app) {
  const id = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__links = [];
     const channel = window.__shell.channel((message) => window.__links.push(message.payload));
     window.__shell.invoke('plugin:event|listen', { event: arguments[0], target: { kind: 'Any' }, handler: channel })
       .then(done, (error) => done('listen failed: ' + error))`,
    [EVENT],
  )
  assert.equal(typeof id, 'number', String(id))
}

export function takeLinks(app) {
  return app.session.execute('return window.__links.splice(0)')
}

// Every visible program window seen until stop() is called.
export function watchWindows(display) {
  const seen = new Set()
  let running = true
  const loop = (async () => {
    while (running) {
      const out = await display.xdotool('search', '--onlyvisible', '--class', '^velmora$').catch(() => '')
      for (const id of out.split('\n').filter(Boolean)) seen.add(Number(id))
    }
  })()
  return {
    async stop() {
      running = false
      await loop
      return [...seen]
    },
  }
}

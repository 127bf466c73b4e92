// The tests' overrides of single routes: each takes one route over until it is
// removed or the stand-in is reset, to answer otherwise, hold, delay or count.
// The server matches them before every other route, newest first.

const hasAnswer = (behaviour) =>
  behaviour.handler !== undefined || ['status', 'json', 'text', 'bytes'].some((key) => behaviour[key] !== undefined)

// A fixed answer of an override; a status alone that reports a failure gets the forced-error body.
function fixedAnswer({ status, json, text, bytes, headers, cutAfter }) {
  if (json === undefined && text === undefined && bytes === undefined && (status ?? 200) >= 400) json = { error: 'forced' }
  return { status, json, text, bytes, headers, cutAfter }
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

/** `compileRoute(method, pattern, options)` is the server's, so overrides match as routes do. */
export function createOverrides(compileRoute) {
  // Newest first.
  const entries = []
  let nextId = 1

  return {
    entries,
    /**
     * behaviour: an answer ({ status, json, text, bytes, headers } or
     * handler(ctx)), or none to go on to the normal route; hold: true (wait
     * until release()), delayMs, times (removed after that many requests),
     * root, hosts.
     */
    add(method, pattern, behaviour = {}) {
      const entry = { id: nextId++, ...compileRoute(method, pattern, behaviour), behaviour, hits: 0, holding: Boolean(behaviour.hold), held: [] }
      const handle = {
        id: entry.id,
        get hits() {
          return entry.hits
        },
        /** Requests waiting on the hold right now. */
        get waiting() {
          return entry.held.length
        },
        /** Lets the held requests go and stops holding. */
        release() {
          entry.holding = false
          for (const go of entry.held.splice(0)) go()
        },
        /** Holds the requests that come from now on. */
        hold() {
          entry.holding = true
        },
        remove() {
          const at = entries.indexOf(entry)
          if (at >= 0) entries.splice(at, 1)
          handle.release()
        },
      }
      entry.handle = handle
      entries.unshift(entry)
      return handle
    },
    handles() {
      return entries.map((entry) => entry.handle)
    },
    removeAll() {
      for (const entry of [...entries]) entry.handle.remove()
    },
    /**
     * Runs the override a request matched: counts it, holds and delays it as
     * told, and answers; nothing means the normal route answers.
     * `context()` makes the handler's context.
     */
    async answer(entry, context) {
      entry.hits++
      if (entry.behaviour.times !== undefined && entry.hits >= entry.behaviour.times) {
        entries.splice(entries.indexOf(entry), 1)
      }
      if (entry.holding) await new Promise((go) => entry.held.push(go))
      if (entry.behaviour.delayMs) await sleep(entry.behaviour.delayMs)
      if (!hasAnswer(entry.behaviour)) return undefined
      const { handler } = entry.behaviour
      return handler ? await handler(context()) : fixedAnswer(entry.behaviour)
    },
  }
}

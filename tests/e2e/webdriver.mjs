// A thin W3C WebDriver client: the protocol is plain HTTP with JSON bodies,
// so fetch is all it takes.

export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'
export const FRAME_KEY = 'frame-075b-4da1-b6ba-e579c2d3230a'

// Key codes of the WebDriver key table for the modifiers tests hold.
export const KEY = {
  control: '\uE009',
  shift: '\uE008',
  alt: '\uE00A',
  meta: '\uE03D',
  null: '\uE000',
  backspace: '\uE003',
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`)
    this.status = status
    this.error = value?.error
    this.detail = value?.message
  }
}

async function request(base, method, path, body, timeoutMs = 60_000) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  })
  const text = await response.text()
  let parsed
  try {
    parsed = text ? JSON.parse(text) : {}
  } catch {
    throw new WebDriverError(method, path, response.status, { message: text })
  }
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed.value)
  return parsed.value
}

// True once the driver answers its status endpoint as ready.
export async function driverReady(base) {
  try {
    const value = await request(base, 'GET', '/status', undefined, 2_000)
    return value?.ready === true
  } catch {
    return false
  }
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base
    this.id = id
    this.capabilities = capabilities
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities }, 90_000)
    return new Session(base, value.sessionId, value.capabilities)
  }

  call(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs)
  }

  // Scripts may run up to `ms`; the requests that carry them wait that long.
  async setScriptTimeout(ms) {
    await this.call('POST', '/timeouts', { script: ms })
    this.scriptTimeoutMs = ms
  }

  // Runs a function body in the current frame; `arguments` are the args.
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args })
  }

  // The last argument of the script is the callback that ends it.
  executeAsync(script, args = []) {
    return this.call('POST', '/execute/async', { script, args }, this.scriptTimeoutMs && this.scriptTimeoutMs + 30_000)
  }

  // Calls the shell's bridge from the page and reports either outcome as a value.
  async invoke(command, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__shell.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }))`,
      [command, args],
    )
  }

  url() {
    return this.call('GET', '/url')
  }

  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css })
    return value[ELEMENT_KEY]
  }

  click(element) {
    return this.call('POST', `/element/${element}/click`, {})
  }

  rect(element) {
    return this.call('GET', `/element/${element}/rect`)
  }

  // Pointer and key sources of one action chain; see pointer() and keys().
  perform(actions) {
    return this.call('POST', '/actions', { actions })
  }

  releaseActions() {
    return this.call('DELETE', '/actions')
  }

  windowRect() {
    return this.call('GET', '/window/rect')
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64')
  }

  switchToFrame(element) {
    return this.call('POST', '/frame', { id: element === null ? null : { [ELEMENT_KEY]: element } })
  }

  switchToTop() {
    return this.call('POST', '/frame', { id: null })
  }

  async delete() {
    await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 30_000)
  }
}

// A pointer source: steps are { down, up, move, pause } records.
export function pointer(id, steps) {
  return {
    type: 'pointer',
    id,
    parameters: { pointerType: 'mouse' },
    actions: steps.map((step) => {
      if ('down' in step) return { type: 'pointerDown', button: step.down }
      if ('up' in step) return { type: 'pointerUp', button: step.up }
      if ('pause' in step) return { type: 'pause', duration: step.pause }
      return { type: 'pointerMove', duration: step.duration ?? 0, origin: step.origin ?? 'viewport', x: step.x, y: step.y }
    }),
  }
}

// A key source; steps are { down: KEY.x }, { up: KEY.x } or { pause }.
export function keys(id, steps) {
  return {
    type: 'key',
    id,
    actions: steps.map((step) => {
      if ('down' in step) return { type: 'keyDown', value: step.down }
      if ('up' in step) return { type: 'keyUp', value: step.up }
      return { type: 'pause', duration: step.pause ?? 0 }
    }),
  }
}

export function elementOrigin(element) {
  return { [ELEMENT_KEY]: element }
}

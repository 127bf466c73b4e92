// Matching a request to a route, reading its body and sending the answer.
import { PAGE_ORIGIN } from './hosts.mjs'

export const CORS_HEADERS = 'authorization, velmora-from, content-type'
export const CORS_METHODS = 'GET, POST, PUT, DELETE'

// Splits the raw path at "/" first and decodes each piece after, so an
// encoded slash stays inside its segment.
export function splitPath(rawPath) {
  const pieces = rawPath.split('/')
  return pieces.map((piece) => {
    try {
      return decodeURIComponent(piece)
    } catch {
      return piece
    }
  })
}

function compilePattern(pattern) {
  return pattern.replace(/^\//, '').split('/')
}

// options.root: matched against the whole path on every API host, not below
// its prefix. options.hosts: only these hosts (a host that is not an API host
// is always matched at its root).
export function compileRoute(method, pattern, options = {}) {
  return { method, pattern, segments: compilePattern(pattern), root: Boolean(options.root), hosts: options.hosts }
}

// The segments a route is matched against on this host, or undefined when
// the route does not live there.
export function routeSegments(route, host, rawPath) {
  if (route.hosts ? !route.hosts.includes(host.name) : !host.api) return undefined
  if (route.root || !host.api) return splitPath(rawPath.slice(1))
  return rawPath.startsWith(host.prefix) ? splitPath(rawPath.slice(host.prefix.length)) : undefined
}

// A last pattern segment "*" takes the rest of the path (one segment or more),
// so the pattern "*" alone takes every path of the host.
export function matchRoute(route, method, segments) {
  if (route.method !== '*' && route.method !== method) return undefined
  const rest = route.segments.at(-1) === '*'
  const fixed = rest ? route.segments.length - 1 : route.segments.length
  if (rest ? segments.length <= fixed : segments.length !== fixed) return undefined
  const params = {}
  for (let i = 0; i < fixed; i++) {
    const want = route.segments[i]
    if (want.startsWith(':')) params[want.slice(1)] = segments[i]
    else if (want !== segments[i]) return undefined
  }
  return params
}

// The body's bytes as sent; an upload is kept whole.
export function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolveBody(Buffer.concat(chunks)))
    req.on('error', reject)
  })
}

export function corsHeaders(req) {
  return req.headers.origin === PAGE_ORIGIN
    ? { 'access-control-allow-origin': PAGE_ORIGIN, vary: 'Origin' }
    : { vary: 'Origin' }
}

export function send(res, req, answer) {
  const headers = { ...corsHeaders(req), ...(answer.headers ?? {}) }
  let body = ''
  if (answer.json !== undefined) {
    headers['content-type'] = 'application/json'
    body = JSON.stringify(answer.json)
  } else if (answer.text !== undefined) {
    headers['content-type'] ??= 'text/plain; charset=utf-8'
    body = answer.text
  } else if (answer.bytes !== undefined) {
    body = answer.bytes
  }
  if (answer.cutAfter === undefined) {
    res.writeHead(answer.status ?? 200, headers)
    res.end(body)
    return
  }
  // The whole length is announced, the first bytes sent, then the connection
  // is destroyed without a TLS close: a peer that died mid-body.
  const whole = Buffer.from(body)
  headers['content-length'] = String(whole.length)
  res.writeHead(answer.status ?? 200, headers)
  res.write(whole.subarray(0, answer.cutAfter), () => setImmediate(() => res.socket?.destroy()))
}

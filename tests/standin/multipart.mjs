// multipart/form-data bodies as the client's uploads send them, read from the
// raw bytes so a picture arrives exactly as sent.

const MAX_PARTS = 64
const MAX_HEADER_BYTES = 8192

/** The boundary of a multipart content type, or '' when it names none. */
export function boundaryOf(contentType) {
  const text = String(contentType ?? '')
  if (!/^\s*multipart\//i.test(text)) return ''
  const match = /;\s*boundary=(?:"([^"]{1,70})"|([^\s;"]{1,70}))/i.exec(text)
  return match ? (match[1] ?? match[2]) : ''
}

function parseHeaders(text) {
  const headers = {}
  for (const line of text.split('\r\n')) {
    const colon = line.indexOf(':')
    if (colon <= 0) continue
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim()
  }
  return headers
}

function dispositionParam(disposition, name) {
  const match = new RegExp(`;\\s*${name}="([^"]*)"`, 'i').exec(disposition) ?? new RegExp(`;\\s*${name}=([^\\s;]*)`, 'i').exec(disposition)
  return match ? match[1] : undefined
}

/**
 * The parts of a multipart body: { name, filename, contentType, headers, data }.
 * Throws with a plain message on a body that is not well formed, so a route
 * can answer 400 with it.
 */
export function parseMultipart(bytes, contentType) {
  const boundary = boundaryOf(contentType)
  if (!boundary) throw new Error('not a multipart body')
  const body = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes ?? '')
  const delimiter = Buffer.from(`--${boundary}`)
  const parts = []
  let at = body.indexOf(delimiter)
  if (at < 0) throw new Error('no opening boundary')
  for (;;) {
    at += delimiter.length
    if (body.subarray(at, at + 2).toString('latin1') === '--') return parts
    if (body.subarray(at, at + 2).toString('latin1') !== '\r\n') throw new Error('boundary not followed by a line end')
    at += 2
    if (parts.length >= MAX_PARTS) throw new Error('too many parts')
    // From the line end after the boundary, so a part without headers is found too.
    const headersEnd = body.indexOf('\r\n\r\n', at - 2)
    if (headersEnd < 0 || headersEnd - at > MAX_HEADER_BYTES) throw new Error('part headers not ended')
    const headers = parseHeaders(body.subarray(at, Math.max(at, headersEnd)).toString('utf8'))
    const dataStart = headersEnd + 4
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), dataStart)
    if (next < 0) throw new Error('part not closed by a boundary')
    const disposition = headers['content-disposition'] ?? ''
    parts.push({
      name: dispositionParam(disposition, 'name'),
      filename: dispositionParam(disposition, 'filename'),
      contentType: headers['content-type'],
      headers,
      data: body.subarray(dataStart, next),
    })
    at = next + 2
  }
}

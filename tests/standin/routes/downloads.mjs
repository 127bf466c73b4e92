// Episodes made for download tests: media playlists of a fixed number of
// segments, each segment of a fixed size, so a test can tell exactly what
// should land on disk. Addresses name their own shape:
//   /dl/<key>/<count>x<KiB>/index.m3u8 and /dl/<key>/<count>x<KiB>/seg<i>.ts
// `key` only keeps the episodes of different tests apart. crlf.m3u8 in place
// of index.m3u8 is the same playlist with CRLF line ends, as some stream
// hosts send it.

export const DOWNLOADS_PREFIX = '/dl/'
const MAX_SEGMENTS = 1000
const MAX_KIB = 16 * 1024
const MPEGURL = 'application/vnd.apple.mpegurl'

/** The address of a download episode's playlist on a host of `origin`; `crlf` for CRLF line ends. */
export function downloadPlaylistUrl(origin, key, count, kib, { crlf = false } = {}) {
  return `${origin}${DOWNLOADS_PREFIX}${key}/${count}x${kib}/${crlf ? 'crlf' : 'index'}.m3u8`
}

/** The address of one of its segments. */
export function downloadSegmentUrl(origin, key, count, kib, index) {
  return `${origin}${DOWNLOADS_PREFIX}${key}/${count}x${kib}/seg${index}.ts`
}

/** The bytes a segment holds: its size in KiB, a pattern of its index, so files can be told apart. */
export function segmentBytes(kib, index) {
  const bytes = Buffer.alloc(kib * 1024)
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + index * 7) & 0xff
  return bytes
}

/** A media playlist whose segment lines are absolute; a count of 0 gives one without any. */
export function downloadPlaylist(origin, key, count, kib, { crlf = false } = {}) {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:4', '#EXT-X-PLAYLIST-TYPE:VOD']
  for (let i = 0; i < count; i++) lines.push('#EXTINF:4.000,', downloadSegmentUrl(origin, key, count, kib, i))
  lines.push('#EXT-X-ENDLIST', '')
  return lines.join(crlf ? '\r\n' : '\n')
}

const SHAPE = /^(\d{1,4})x(\d{1,5})$/
const SEGMENT = /^seg(\d{1,4})\.ts$/
const KEY = /^[A-Za-z0-9._-]{1,64}$/

function answer(origin, { key, shape, file }) {
  const size = SHAPE.exec(shape)
  if (!KEY.test(key) || !size) return { status: 404, text: 'no such download' }
  const count = Number(size[1])
  const kib = Number(size[2])
  if (count > MAX_SEGMENTS || kib > MAX_KIB) return { status: 400, text: 'too large' }
  const headers = { 'cache-control': 'no-store' }
  if (file === 'index.m3u8' || file === 'crlf.m3u8') {
    const text = downloadPlaylist(origin, key, count, kib, { crlf: file === 'crlf.m3u8' })
    return { text, headers: { ...headers, 'content-type': MPEGURL } }
  }
  const segment = SEGMENT.exec(file)
  if (!segment || Number(segment[1]) >= count) return { status: 404, text: 'no such segment' }
  return { bytes: segmentBytes(kib, Number(segment[1])), headers: { ...headers, 'content-type': 'video/mp2t' } }
}

/**
 * Playlists and segments on the media host, beside the video streams. A test
 * fails an address with `standin.override('GET', <path without the leading
 * slash>, { status: 503, hosts: ['media'] })` and heals it with `remove()`.
 */
export function downloadRoutes(standin) {
  const origin = () => standin.hosts.media.origin
  return [['GET', 'dl/:key/:shape/:file', ({ params }) => answer(origin(), params), { hosts: ['media'] }]]
}

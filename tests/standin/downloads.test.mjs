import { after, before, beforeEach, test } from 'node:test'
import assert from 'node:assert/strict'
import { Agent, request } from 'node:https'
import { caCertificate, startStandin } from './server.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl, segmentBytes } from './routes/downloads.mjs'

const agent = new Agent({ ca: caCertificate() })
let standin
let media

function get(url) {
  return new Promise((done, fail) => {
    request(url, { agent }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => done({ status: res.statusCode, type: res.headers['content-type'], bytes: Buffer.concat(chunks) }))
    })
      .on('error', fail)
      .end()
  })
}

before(async () => {
  standin = await startStandin({ ports: { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 } })
  media = standin.hosts.media.origin
})
after(async () => {
  await standin.stop()
  agent.destroy()
})
beforeEach(() => standin.reset())

test('a playlist names its segments by absolute address, each of the size its address says', async () => {
  const playlist = await get(downloadPlaylistUrl(media, 'ep', 6, 3))
  assert.equal(playlist.status, 200)
  assert.equal(playlist.type, 'application/vnd.apple.mpegurl')
  const lines = playlist.bytes.toString().split('\n').filter((line) => line.startsWith('https'))
  assert.deepEqual(lines, Array.from({ length: 6 }, (_, i) => downloadSegmentUrl(media, 'ep', 6, 3, i)))
  const segment = await get(lines[5])
  assert.equal(segment.status, 200)
  assert.equal(segment.bytes.length, 3 * 1024)
  assert.ok(segment.bytes.equals(segmentBytes(3, 5)))
  assert.ok(!segment.bytes.equals(segmentBytes(3, 4)), 'segments differ')
})

test('the CRLF playlist is the same playlist with CRLF line ends', async () => {
  const lf = (await get(downloadPlaylistUrl(media, 'ep', 3, 1))).bytes.toString()
  const crlf = await get(downloadPlaylistUrl(media, 'ep', 3, 1, { crlf: true }))
  assert.equal(crlf.type, 'application/vnd.apple.mpegurl')
  assert.equal(crlf.bytes.toString(), lf.replaceAll('\n', '\r\n'))
  assert.match(crlf.bytes.toString(), /seg0\.ts\r\n/)
})

test('a count of 0 gives a playlist without segment lines', async () => {
  const text = (await get(downloadPlaylistUrl(media, 'none', 0, 1))).bytes.toString()
  assert.match(text, /^#EXTM3U/)
  assert.equal(text.split('\n').some((line) => line.startsWith('https')), false)
})

test('addresses outside the shapes are refused; only the media host serves them', async () => {
  for (const [path, status] of [
    ['/dl/ep/6x3/seg6.ts', 404],
    ['/dl/ep/6x3/other.bin', 404],
    ['/dl/ep/six/index.m3u8', 404],
    ['/dl/e%2Fp/6x3/index.m3u8', 404],
    ['/dl/ep/9999x3/index.m3u8', 400],
    ['/dl/ep/1x99999/seg0.ts', 400],
  ]) {
    assert.equal((await get(media + path)).status, status, path)
  }
  assert.equal((await get(standin.apiHosts[1] + 'dl/ep/6x3/index.m3u8')).status, 404)
})

test('an override fails one address until it is removed', async () => {
  const url = downloadSegmentUrl(media, 'ep', 6, 1, 2)
  const failing = standin.override('GET', 'dl/ep/6x1/seg2.ts', { status: 503, hosts: ['media'] })
  assert.equal((await get(url)).status, 503)
  assert.equal((await get(downloadSegmentUrl(media, 'ep', 6, 1, 3))).status, 200)
  assert.equal((await get(url)).status, 503)
  assert.equal(failing.hits, 2)
  failing.remove()
  assert.equal((await get(url)).status, 200)
})

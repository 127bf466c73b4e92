import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { request as httpsRequest, Agent } from 'node:https'
import { caCertificate, PAGE_ORIGIN, startStandin } from './server.mjs'
import { EPISODE_SECONDS, GROUP_TITLE } from './routes/streams.mjs'
import { catalogue } from './routes/catalogue.mjs'

const agent = new Agent({ ca: caCertificate() })
const free = { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 }
let standin

function call(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((done, fail) => {
    const req = httpsRequest(url, { method, headers, agent }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const bytes = Buffer.concat(chunks)
        done({ status: res.statusCode, headers: res.headers, bytes, text: bytes.toString() })
      })
    })
    req.on('error', fail)
    req.end(body)
  })
}
const json = async (url) => JSON.parse((await call(url)).text)

before(async () => {
  standin = await startStandin({ ports: free })
  await standin.streams.prepare()
})
after(async () => {
  await standin.stop()
  agent.destroy()
})
beforeEach(() => standin.reset())

describe('episodes and sources', () => {
  test('every sample title lists playable first episodes', async () => {
    for (const title of catalogue('')) {
      const episodes = await json(standin.apiHosts[0] + `episodes/anime/${title.id}/external`)
      assert.ok(episodes.length >= 1 && episodes.length === title.episodes, `title ${title.id}`)
      assert.deepEqual(episodes.map((e) => e.number), episodes.map((_, i) => i + 1))
      if (title.id === 11) continue // the title with nothing playable on purpose
      const own = await json(standin.apiHosts[0] + `kodik/additional/${title.id}/1?translation=AniLibria&alt=`)
      assert.ok(own.length > 0 && own.every((s) => s.src.startsWith(standin.hosts.media.origin)), `title ${title.id}`)
    }
    assert.deepEqual(await json(standin.apiHosts[0] + 'episodes/anime/999/external'), [])
  })

  test('the title page, the players and the download dialog read one episode list', async () => {
    const base = standin.apiHosts[0]
    for (const id of [1, 8, 12]) {
      const page = await json(base + `episodes/anime/${id}`)
      assert.deepEqual(await json(base + `episodes/anime/${id}/external`), page, `title ${id}`)
      assert.equal(new Set(page.map((e) => e.ID)).size, page.length, `title ${id}: unique ids`)
      // The uploads list names exactly the qualities the own-uploads request gives.
      const uploads = await json(base + `kodik/velmora/list/${id}`)
      for (const episode of page.slice(0, 3)) {
        for (const { title } of episode.translations) {
          const listed = uploads.filter((u) => u.episode === episode.number && u.translation === title).map((u) => u.quality)
          const own = await json(base + `kodik/additional/${id}/${episode.number}?translation=${encodeURIComponent(title)}`)
          assert.deepEqual(listed, Array.isArray(own) ? own.map((s) => s.quality) : [], `title ${id} episode ${episode.number} ${title}`)
        }
      }
    }
    const counts = (await json(base + 'episodes/anime/2')).slice(0, 3).map((e) => e.translations.map((t) => t.title))
    assert.deepEqual(counts, [['AniLibria', GROUP_TITLE], ['AniLibria', GROUP_TITLE], ['AniLibria', GROUP_TITLE, 'Субтитры']])
    assert.deepEqual(await json(base + 'kodik/velmora/list/999'), [])
  })

  test('relayed answers carry qualities as text; the odd episodes answer oddly', async () => {
    const base = standin.apiHosts[1]
    const kodik = await json(base + 'videos/sources/2/1?translation=AniLibria&source=kodik&ip=1.2.3.4&rnd=5')
    assert.deepEqual(kodik.map((s) => s.quality), ['720', '360'])
    const group = await json(base + `videos/sources/2/1?translation=${encodeURIComponent(GROUP_TITLE)}&source=dubline.club&ip=1&rnd=1`)
    assert.deepEqual(group.map((s) => [s.quality, s.srcName]), [['1080', 'Dubline'], ['720', 'Dubline']])
    assert.deepEqual(await json(base + 'kodik/additional/11/1?translation=AniLibria'), { error: 'нет материала' })
    assert.deepEqual(await json(base + 'videos/sources/11/1?translation=AniLibria&source=kodik'), [])
    const shortOnes = await json(base + `videos/sources/12/1?translation=${encodeURIComponent('Субтитры')}&source=kodik`)
    assert.ok(shortOnes.every((s) => s.src.length <= 10))
    const onlyAuth = await json(base + 'videos/sources/12/1?translation=AniLibria&source=kodik')
    assert.deepEqual(onlyAuth.map((s) => s.src), ['only_auth'])
    assert.equal((await call(base + 'videos/sources/2/1?translation=AniLibria&source=other')).status, 400)
  })

  test('skips and saves', async () => {
    const skips = await json(standin.apiHosts[2] + 'skips/find/2/1')
    assert.deepEqual([...new Set(skips.map((s) => s.moderated))], [true, false])
    const saved = await call(standin.apiHosts[3] + 'episodes/saves/save', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ anime_id: 2, number: 1, translation: 'AniLibria', time: 14, duration: 130 }),
    })
    assert.equal(saved.status, 200)
    assert.deepEqual(standin.state.saves, [{ anime_id: 2, number: 1, translation: 'AniLibria', time: 14, duration: 130 }])
  })
})

describe('streams', () => {
  const own720 = () => `${standin.hosts.media.origin}/streams/own/2/1/anilibria/720.m3u8`

  test('a media playlist of absolute segments covering the whole episode, with CORS for the page', async () => {
    const answer = await call(own720(), { headers: { origin: PAGE_ORIGIN } })
    assert.equal(answer.status, 200)
    assert.equal(answer.headers['access-control-allow-origin'], PAGE_ORIGIN)
    const lines = answer.text.split('\n')
    const segments = lines.filter((l) => l && !l.startsWith('#'))
    assert.ok(segments.every((l) => l.startsWith('https://')))
    const total = lines.filter((l) => l.startsWith('#EXTINF:')).reduce((sum, l) => sum + Number.parseFloat(l.slice(8)), 0)
    assert.ok(Math.abs(total - EPISODE_SECONDS) < 0.5, String(total))
    const segment = await call(segments[0])
    assert.equal(segment.status, 200)
    assert.equal(segment.bytes[0], 0x47) // MPEG-TS sync byte
    const lower = await call(own720().replace('/720.m3u8', '/480.m3u8'))
    const lowSegments = lower.text.split('\n').filter((l) => l.startsWith('https://'))
    assert.notEqual((await call(lowSegments[0])).bytes.length, segment.bytes.length)
  })

  test('master-gen at the root of every API host lists the variants and logs its q values', async () => {
    const variant = own720()
    for (const name of ['api1', 'api2', 'api3', 'api4']) {
      const url = new URL(standin.hosts[name].origin + '/kodik/master-gen')
      url.searchParams.append('q', `720p,${variant}`)
      url.searchParams.append('q', `360p,https://a1`)
      url.searchParams.append('q', `1p,not an address`)
      const answer = await call(url.toString(), { headers: { origin: PAGE_ORIGIN } })
      assert.equal(answer.status, 200, name)
      assert.equal(answer.headers['access-control-allow-origin'], PAGE_ORIGIN)
      assert.match(answer.text, /^#EXTM3U/)
      assert.deepEqual(answer.text.split('\n').filter((l) => l && !l.startsWith('#')), [variant, 'https://a1'])
    }
    assert.deepEqual(standin.streams.masterLog.map((m) => m.host), ['api1', 'api2', 'api3', 'api4'])
    assert.deepEqual(standin.streams.masterLog[0].q, [`720p,${variant}`, '360p,https://a1', '1p,not an address'])
  })

  test('a stream address fails or holds through the route control', async () => {
    const segment = `${standin.hosts.media.origin}/streams/own/2/1/anilibria/720/seg1.ts`
    const failing = standin.override('GET', 'streams/own/2/1/anilibria/720/seg1.ts', { status: 500, hosts: ['media'] })
    assert.equal((await call(segment)).status, 500)
    assert.equal((await call(segment.replace('seg1', 'seg2'))).status, 200)
    failing.remove()
    assert.equal((await call(segment)).status, 200)

    const held = standin.override('GET', 'kodik/master-gen', { hold: true, root: true })
    let answered = false
    const pending = call(standin.hosts.api1.origin + '/kodik/master-gen?q=720p,' + own720()).then((a) => {
      answered = true
      return a
    })
    await new Promise((done) => setTimeout(done, 150))
    assert.equal(answered, false)
    held.release()
    assert.equal((await pending).status, 200)
  })

  test('unknown stream paths are 404', async () => {
    assert.equal((await call(`${standin.hosts.media.origin}/streams/own/2/1/anilibria/720/seg99.ts`)).status, 404)
    assert.equal((await call(`${standin.hosts.media.origin}/streams/nobody/2/1/x/720.m3u8`)).status, 404)
  })
})

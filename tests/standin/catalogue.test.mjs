import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { Agent, request } from 'node:https'
import { caCertificate, startStandin } from './server.mjs'
import { issueTokens } from './routes/auth.mjs'
import { POPULAR_IDS } from './routes/catalogue.mjs'

const agent = new Agent({ ca: caCertificate() })
const free = { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 }
let standin

function get(url, headers = {}) {
  return new Promise((done, fail) => {
    request(url, { headers, agent }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const body = Buffer.concat(chunks)
        const json = String(res.headers['content-type'] ?? '').includes('json') ? JSON.parse(body.toString()) : undefined
        done({ status: res.statusCode, headers: res.headers, body, json })
      })
    })
      .on('error', fail)
      .end()
  })
}

const api = (path) => standin.apiHosts[1] + path

before(async () => {
  standin = await startStandin({ ports: free })
})
after(async () => {
  await standin.stop()
  agent.destroy()
})
beforeEach(() => standin.reset())

describe('home lists', () => {
  test('popular ids resolve through anime/ids in the order asked, unknown ids left out', async () => {
    const ids = (await get(api('episodes/saves/popular?days=7'))).json
    assert.deepEqual(ids, POPULAR_IDS)
    const animes = (await get(api(`anime/ids?ids=${ids.join(',')},999`))).json
    assert.deepEqual(animes.map((a) => a.id), POPULAR_IDS)
    assert.ok(animes.every((a) => a.titles.russian && a.poster.startsWith(standin.sites.mediaHost + '/posters/')))
    assert.deepEqual((await get(api('anime/ids?ids='))).json, [])
  })

  const filters = [
    ['uhd=true', (a) => a.uhd],
    ['qhd=true', (a) => a.qhd],
    ['score_start=7&status=ongoing&kind=tv', (a) => a.score >= 7 && a.status === 'ongoing' && a.kind === 'tv'],
    ['score_start=9', (a) => a.score >= 9],
    ['genres=%D0%AD%D0%BA%D1%88%D0%B5%D0%BD%2C%D0%94%D1%80%D0%B0%D0%BC%D0%B0', (a) => ['Экшен', 'Драма'].every((g) => a.genres.some((x) => x.name === g))],
  ]
  for (const [query, holds] of filters) {
    test(`anime/filter with ${query} gives exactly the matching titles`, async () => {
      const all = (await get(api('anime/filter?size=100&page=0'))).json
      const picked = (await get(api(`anime/filter?size=15&page=0&${query}`))).json
      assert.ok(picked.length > 0)
      assert.deepEqual(picked.map((a) => a.id), all.filter(holds).map((a) => a.id).slice(0, 15))
    })
  }

  test('size and page cut the list', async () => {
    const all = (await get(api('anime/filter?size=100&page=0'))).json
    assert.equal(all.length, 12)
    const second = (await get(api('anime/filter?size=5&page=1'))).json
    assert.deepEqual(second.map((a) => a.id), all.slice(5, 10).map((a) => a.id))
  })
})

describe('friends', () => {
  test('friends need a signed-in token; presence answers only the names asked', async () => {
    assert.equal((await get(api('users/friends/my?size=99&page=0'))).status, 401)
    const { accessToken } = issueTokens(standin.state.accounts)
    const friends = (await get(api('users/friends/my?size=99&page=0'), { authorization: `Bearer ${accessToken}` })).json
    const names = friends.content.map((f) => f.target.username)
    assert.equal(friends.count, names.length)
    const encoded = names.map(encodeURIComponent).join(',')
    const online = (await get(api(`events/presense?users=${encoded}`))).json
    assert.deepEqual(online.map((p) => p.username), ['sakura', 'ёжик в тумане'])
    assert.deepEqual((await get(api('events/presense?users=kenji'))).json, [])
  })
})

describe('media host', () => {
  const pictures = [
    ['/media/user/tester/60', 60, 60],
    ['/media/user/%D1%91%D0%B6%D0%B8%D0%BA%20%D0%B2%20%D1%82%D1%83%D0%BC%D0%B0%D0%BD%D0%B5/60', 60, 60],
    ['/media/userbanner/tester', 240, 80],
    ['/posters/3.png', 36, 52],
    ['/posters/5-wide.png', 64, 36],
  ]
  for (const [path, width, height] of pictures) {
    test(`${path} is a ${width}x${height} PNG`, async () => {
      const res = await get(standin.sites.mediaHost + path)
      assert.equal(res.status, 200)
      assert.equal(res.headers['content-type'], 'image/png')
      assert.deepEqual([...res.body.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
      assert.deepEqual([res.body.readUInt32BE(16), res.body.readUInt32BE(20)], [width, height])
    })
  }

  test('an unknown picture is 404', async () => {
    assert.equal((await get(standin.sites.mediaHost + '/media/user/tester')).status, 404)
    assert.equal((await get(standin.sites.mediaHost + '/posters/x.png')).status, 404)
  })
})

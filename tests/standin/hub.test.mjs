import { after, before, beforeEach, test } from 'node:test'
import assert from 'node:assert/strict'
import WebSocket from 'ws'
import { caCertificate, startStandin } from './server.mjs'
import { holderOf, issueTokens } from './routes/auth.mjs'

const free = { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 }
let standin

function join(key, token = issueTokens(standin.state.accounts).accessToken) {
  return new Promise((done) => {
    const url = `wss://127.0.0.1:${standin.hosts.api2.port}/ws3/connect?subs=${encodeURIComponent('hub_' + key)}`
    const ws = new WebSocket(url, { ca: caCertificate(), headers: token ? { authorization: `Bearer ${token}` } : {} })
    const seen = []
    ws.on('message', (data) => seen.push(JSON.parse(data.toString())))
    ws.on('open', () => done({ ws, seen }))
    ws.on('unexpected-response', (_req, res) => done({ refused: res.statusCode }))
  })
}

async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return
    await new Promise((r) => setTimeout(r, 10))
  }
  throw new Error('condition not reached')
}

before(async () => {
  standin = await startStandin({ ports: free })
})
after(() => standin.stop())
beforeEach(() => standin.reset())

test('a room: bearer required, the first member owns it, chat echoed to all with an ID, scripted owners', async () => {
  assert.equal((await join('k', '')).refused, 401)
  const key = 'комната 1&x=2'
  const first = await join(key)
  await until(() => first.seen.length === 1)
  assert.deepEqual(first.seen[0], {
    key: 'hub_info',
    value: { owner: 'tester', users: [{ username: 'tester', watch_data: { is_paused: true, time: 0, episode: 0, anime_id: 0, translation: '' } }] },
  })
  const second = await join(key)
  await until(() => second.seen.length === 1 && first.seen.length === 2)
  first.ws.send(JSON.stringify({ key: 'send_my_data', value: { key, watch_data: { is_paused: false, time: 7, episode: 1, anime_id: 2, translation: 'A' } } }))
  first.ws.send(JSON.stringify({ key: 'send_chat_message', value: { hub_key: key, text: 'привет' } }))
  first.ws.send('not json')
  await until(() => first.seen.length === 3 && second.seen.length === 2)
  assert.deepEqual(first.seen[2], { key: 'hub_message', value: { ID: 1, user_name: 'tester', text: 'привет' } })
  assert.deepEqual(second.seen[1], first.seen[2])
  assert.equal(standin.hub.states()[0].watch_data.time, 7)
  assert.equal(standin.hub.log.handshakes.at(-1).headers.authorization.startsWith('Bearer acc-'), true)

  standin.hub.setMember(key, 'sakura', { is_paused: true, time: 40, episode: 2, anime_id: 2, translation: 'A' })
  standin.hub.setOwner(key, 'sakura')
  standin.hub.sendInfo(key)
  await until(() => first.seen.length === 4)
  assert.equal(first.seen[3].value.owner, 'sakura')
  assert.deepEqual(standin.hub.openRooms(), [key])
  const other = await join('другая')
  await until(() => other.seen.length === 1)
  assert.equal(first.seen.length, 4, 'rooms are apart')
  for (const ws of [first.ws, second.ws, other.ws]) ws.terminate()
})

test('members are named after the account their token belongs to; the second account signs in and keeps its name through a renewal', async () => {
  const a = standin.state.accounts
  const owner = await join('двое')
  const guest = await join('двое', issueTokens(a, 'hikari').accessToken)
  await until(() => owner.seen.length === 2 && guest.seen.length === 1)
  assert.deepEqual(owner.seen[1].value.users.map((u) => u.username), ['tester', 'hikari'])
  assert.equal(owner.seen[1].value.owner, 'tester')
  guest.ws.send(JSON.stringify({ key: 'send_chat_message', value: { hub_key: 'двое', text: 'я тут' } }))
  await until(() => owner.seen.length === 3)
  assert.equal(owner.seen[2].value.user_name, 'hikari')
  // An unknown token is refused; the holder of a renewed token stays the same.
  assert.equal((await join('двое', 'acc-made-up')).refused, 401)
  const pair = issueTokens(a, 'hikari')
  assert.equal(holderOf(a, pair.refreshToken).username, 'hikari')
  for (const ws of [owner.ws, guest.ws]) ws.terminate()
})

test("with states relayed, each member's state is followed by the room's hub_info to all", async () => {
  standin.hub.relayStates(true)
  const owner = await join('эхо')
  const guest = await join('эхо', issueTokens(standin.state.accounts, 'hikari').accessToken)
  await until(() => owner.seen.length === 2 && guest.seen.length === 1)
  owner.ws.send(JSON.stringify({ key: 'send_my_data', value: { key: 'эхо', watch_data: { is_paused: true, time: 9, episode: 1, anime_id: 2, translation: 'A' } } }))
  await until(() => guest.seen.length === 2)
  assert.deepEqual(guest.seen[1].value.users.find((u) => u.username === 'tester').watch_data.is_paused, true)
  standin.reset()
  assert.equal(owner.seen.length, 3)
  for (const ws of [owner.ws, guest.ws]) ws.terminate()
})

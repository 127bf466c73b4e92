import { describe, expect, test, vi } from 'vitest'
import type { WebSocketListener, WebSocketMessage } from '../../bindings/shell'
import type { HubInfo } from '../../shared/types'
import type { SocketConnection } from '../appSocket/appSocket'
import { closeEnd, connectFailure, HUB_FRAME_LIMIT, HubSocket, type HubEnd, type HubMessage } from './hubSocket'
import { addChatMessage, CHAT_TEXT_LIMIT, followPlan, hubSocketUrl, inviteText, myWatchData, newHubKey, parseInvite, readHubInfo } from './together'

const data = (time: number, extra = {}) => ({ is_paused: false, time, episode: 3, anime_id: 5, translation: 'A', ...extra })
const info = (owner: string, ownerData: ReturnType<typeof data> | undefined): HubInfo => ({
  owner,
  users: [{ username: 'me', watch_data: data(1) }, ...(ownerData ? [{ username: owner, watch_data: ownerData }] : [])],
})
const own = { time: 100, paused: false, episode: 3, translation: 'A' }

describe('following the owner', () => {
  test.each([
    ['5 s ahead', data(105), { seek: 105 }],
    ['5 s behind', data(95), { seek: 95 }],
    ['exactly 3 s away', data(103), {}],
    ['3.5 s away', data(96.5), { seek: 96.5 }],
    ['paused', data(101, { is_paused: true }), { pause: true }],
    ['on another episode', data(101, { episode: 4 }), { switchTo: { episode: 4, translation: 'A' } }],
    ['in another translation', data(101, { translation: 'B' }), { switchTo: { episode: 3, translation: 'B' } }],
    ['far, paused and elsewhere', data(10, { is_paused: true, episode: 1 }), { seek: 10, pause: true, switchTo: { episode: 1, translation: 'A' } }],
  ])('an owner %s', (_name, ownerData, plan) => {
    expect(followPlan(info('sakura', ownerData), 'me', own)).toEqual(plan)
  })

  test.each([
    ['the owner is me', info('me', data(500)), 'me'],
    ['the owner is at 0', info('sakura', data(0, { is_paused: true, episode: 9 })), 'me'],
    ['the owner is not among the users', { owner: 'sakura', users: [] }, 'me'],
  ])('nothing when %s', (_name, hub, me) => {
    expect(followPlan(hub, me, own)).toBeUndefined()
  })

  test('a paused follower resumes with a playing owner', () => {
    expect(followPlan(info('sakura', data(100)), 'me', { ...own, paused: true })).toEqual({ pause: false })
  })

  test.each([
    [{ owner: 'a', users: 'x' }, { owner: 'a', users: [] }],
    [{ owner: 'a' }, { owner: 'a', users: [] }],
    [null, { owner: '', users: [] }],
    ['text', { owner: '', users: [] }],
    [{ owner: 7, users: [null, 3, { username: 'b', watch_data: data(1) }] }, { owner: '', users: [{ username: 'b', watch_data: data(1) }] }],
  ])('hub_info %j reads as %j', (value, expected) => {
    expect(readHubInfo(value)).toEqual(expected)
  })
})

describe('chat, state and invites', () => {
  test('a repeated ID moves to the end with its new text', () => {
    let list = addChatMessage([], { ID: 1, user_name: 'a', text: 'one' })
    list = addChatMessage(list, { ID: 2, user_name: 'b', text: 'two' })
    list = addChatMessage(list, { ID: 1, user_name: 'a', text: 'one, edited' })
    expect(list.map((m) => [m.ID, m.text])).toEqual([[2, 'two'], [1, 'one, edited']])
  })

  const pair = '\ud83d\ude00'
  test.each([
    ['at the limit, kept', 'x'.repeat(CHAT_TEXT_LIMIT), 'x'.repeat(CHAT_TEXT_LIMIT)],
    ['one past it, cut with an ellipsis', 'x'.repeat(CHAT_TEXT_LIMIT + 1), 'x'.repeat(CHAT_TEXT_LIMIT) + '…'],
    ['a pair across the limit, cut before it', 'x'.repeat(CHAT_TEXT_LIMIT - 1) + pair + 'y', 'x'.repeat(CHAT_TEXT_LIMIT - 1) + '…'],
    ['a pair ending at the limit, kept whole', 'x'.repeat(CHAT_TEXT_LIMIT - 2) + pair + 'y', 'x'.repeat(CHAT_TEXT_LIMIT - 2) + pair + '…'],
    ['10 MB, cut', 'я'.repeat(10_000_000), 'я'.repeat(CHAT_TEXT_LIMIT) + '…'],
  ])('a chat text %s', (_, text, shown) => {
    const list = addChatMessage([], { ID: 1, user_name: 'a', text })
    expect(list[0].text).toBe(shown)
  })

  test('the state sent each second, fields in order, whole seconds', () => {
    expect(JSON.stringify(myWatchData(true, 61.6, 3, 5, 'A'))).toBe('{"is_paused":true,"time":62,"episode":3,"anime_id":5,"translation":"A"}')
    expect(myWatchData(false, 1, undefined, undefined, undefined)).toEqual({ is_paused: false, time: 1, episode: 0, anime_id: 0, translation: '' })
  })

  test.each([
    ['https://vlmr.test/watch_together/52?hub=abc', { animeId: '52', hubKey: 'abc' }],
    ['https://vlmr.test/watch_together/52?hub=abc&x=1', { animeId: '52', hubKey: 'abc&x=1' }],
    ['https://vlmr.test/watch_together/52?hub=abc?hub=def', { animeId: '52', hubKey: 'abc' }],
    ['https://vlmr.test/watch_together/52', { animeId: '52', hubKey: '' }],
    ['x/watch_together/1?hub=a watch_together/7?hub=b', { animeId: '7', hubKey: 'b' }],
    ['https://vlmr.test/watch_together/52&ids=1,2?hub=abc', undefined],
    ['https://vlmr.test/watch_together/../users/me?hub=abc', undefined],
    ['https://vlmr.test/watch_together/?hub=abc', undefined],
    ['just text', undefined],
  ])('invite %s', (text, expected) => {
    expect(parseInvite(text)).toEqual(expected)
  })

  test('keys are random UUIDs and travel percent-encoded; the invite text', () => {
    const a = newHubKey()
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(newHubKey()).not.toBe(a)
    expect(hubSocketUrl('https://127.0.0.1:47402/', 'a b&c=d')).toBe('wss://127.0.0.1:47402/ws3/connect?subs=hub_a%20b%26c%3Dd')
    expect(inviteText('https://vlmr.test', 52, 'k')).toBe('https://vlmr.test/watch_together/52?hub=k')
  })
})

describe('the hub socket', () => {
  function fakeConnections() {
    const made: { url: string; headers: [string, string][]; listeners: WebSocketListener[]; sent: string[]; closed: boolean }[] = []
    let fail = 0
    const connect = async (url: string, headers: [string, string][]): Promise<SocketConnection> => {
      if (fail > 0) {
        fail--
        throw 'Connection refused'
      }
      const record = { url, headers, listeners: [] as WebSocketListener[], sent: [] as string[], closed: false }
      made.push(record)
      return {
        send: async (text: string) => {
          if (record.closed) throw 'connection not found for the given id: 1'
          record.sent.push(text)
          return null
        },
        disconnect: async () => {
          record.closed = true
          return null
        },
        addListener: (listener) => {
          record.listeners.push(listener)
          return () => undefined
        },
      }
    }
    return { made, connect, failNext: (n: number) => (fail = n) }
  }
  const deliver = (connection: { listeners: WebSocketListener[] }, value: WebSocketMessage) => connection.listeners.forEach((l) => l(value))

  function hub(fake: ReturnType<typeof fakeConnections>) {
    const received: HubMessage[] = []
    const ends: HubEnd[] = []
    const socket = new HubSocket({
      url: 'wss://h.test/ws3/connect?subs=hub_k',
      accessToken: () => 'T',
      onMessage: (m) => received.push(m),
      onEnd: (end) => ends.push(end),
      connect: fake.connect,
    })
    return { socket, received, ends }
  }
  const flush = () => new Promise((done) => setTimeout(done, 0))

  test('only the bearer header; text records reach the page, other values and bad JSON do not; a chat text with "error" keeps it open', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = fakeConnections()
    const { socket, received, ends } = hub(fake)
    socket.open()
    socket.open()
    await flush()
    expect(fake.made).toHaveLength(1)
    expect(fake.made[0].headers).toEqual([['Authorization', 'Bearer T']])
    const chat = { key: 'hub_message', value: { ID: 1, user_name: 'a', text: 'an error in the chat' } }
    deliver(fake.made[0], { type: 'Text', data: JSON.stringify(chat) })
    deliver(fake.made[0], { type: 'Text', data: 'not json' })
    // Past the frame bound nothing is parsed: a 10 MB chat message costs what a short one does.
    const parse = vi.spyOn(JSON, 'parse')
    const long = JSON.stringify({ key: 'hub_message', value: { ID: 2, user_name: 'a', text: 'x'.repeat(HUB_FRAME_LIMIT) } })
    deliver(fake.made[0], { type: 'Text', data: long })
    expect(parse).not.toHaveBeenCalled()
    parse.mockRestore()
    deliver(fake.made[0], { type: 'Binary', data: [1] })
    deliver(fake.made[0], null)
    deliver(fake.made[0], { type: 'Close', data: { code: 1000, reason: 'bye' } })
    expect(received).toEqual([chat])
    expect(fake.made[0].closed).toBe(false)
    // After the server's close there is no socket: a chat message stays in its field.
    expect(ends).toEqual(['closed'])
    expect(socket.current).toBeUndefined()
    expect(socket.send({ key: 'send_chat_message', value: { hub_key: 'k', text: 'hi' } })).toBe(false)
    expect(errors.mock.calls).toEqual([['Сообщение комнаты не JSON'], ['Сообщение комнаты слишком длинное:', long.length]])
    vi.restoreAllMocks()
  })

  test('a read failure closes and reopens after 3 s; a failed connect is retried; closing the page cancels what is pending', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = fakeConnections()
    const { socket, ends } = hub(fake)
    socket.open()
    await vi.advanceTimersByTimeAsync(0)
    deliver(fake.made[0], 'Connection reset without closing handshake')
    deliver(fake.made[0], 'Connection reset again')
    expect(fake.made[0].closed).toBe(true)
    await vi.advanceTimersByTimeAsync(2_999)
    expect(fake.made).toHaveLength(1)
    fake.failNext(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.made).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(3_000)
    expect(fake.made).toHaveLength(2)
    // The first connection's late close, after it was given up, ends nothing.
    deliver(fake.made[0], { type: 'Close', data: { code: 4404, reason: '' } })
    expect([socket.current !== undefined, ends]).toEqual([true, []])
    deliver(fake.made[1], 'reset')
    socket.close()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.made).toHaveLength(2)
    expect(socket.send({ key: 'x', value: 1 })).toBe(false)
    expect(errors.mock.calls).toEqual([['❌ Ошибка подключения к комнате:', 'Connection refused']])
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  test.each([
    ['HTTP error: 404 Not Found', 'missing'],
    ['HTTP error: 400 Bad Request', 'missing'],
    ['HTTP error: 410', 'missing'],
    ['HTTP error: 401 Unauthorized', 'refused'],
    ['HTTP error: 503 Service Unavailable', 'retry'],
    ['Could not connect: Connection refused', 'retry'],
    ['a 404 somewhere else', 'retry'],
    [new Error('HTTP error: 404'), 'retry'],
  ])('a failed connect "%s": %s', (error, verdict) => {
    expect(connectFailure(error)).toBe(verdict)
  })

  test.each([
    [{ code: 4404, reason: 'room closed' }, 'roomClosed'],
    [{ code: 1012, reason: '' }, 'closed'],
    [{ code: 1000, reason: 'bye' }, 'closed'],
    [null, 'closed'],
  ])('a close record %j ends the room as %s', (data, end) => {
    expect(closeEnd(data)).toBe(end)
  })

  test('a refused token is renewed once before the next try, and again only after a connection opened', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = fakeConnections()
    let refusals = 0
    let renewals = 0
    const connect = (url: string, headers: [string, string][]) => (refusals-- > 0 ? Promise.reject('HTTP error: 401 Unauthorized') : fake.connect(url, headers))
    const socket = new HubSocket({ url: 'wss://h.test/ws3/connect?subs=hub_k', accessToken: () => 'T', onMessage: () => {}, connect, onTokenRefused: async () => void renewals++ })
    refusals = 3
    socket.open()
    await vi.advanceTimersByTimeAsync(10_000)
    // Three refusals, one renewal; the fourth try opens.
    expect([renewals, fake.made.length]).toEqual([1, 1])
    refusals = 1
    deliver(fake.made[0], 'reset')
    await vi.advanceTimersByTimeAsync(10_000)
    expect([renewals, fake.made.length]).toEqual([2, 2])
    socket.close()
    expect(errors.mock.calls).toEqual(Array(4).fill(['❌ Ошибка подключения к комнате:', 'HTTP error: 401 Unauthorized']))
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  test('a room the hub refuses is said once and never retried; a closed room keeps no socket', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = fakeConnections()
    let tries = 0
    const refused = { ...fake, connect: async () => Promise.reject(`HTTP error: 404 Not Found (${++tries})`) }
    const missing = hub(refused as ReturnType<typeof fakeConnections>)
    missing.socket.open()
    await vi.advanceTimersByTimeAsync(10_000)
    expect([tries, missing.ends]).toEqual([1, ['missing']])

    const room = hub(fake)
    room.socket.open()
    await vi.advanceTimersByTimeAsync(0)
    deliver(fake.made[0], { type: 'Close', data: { code: 4404, reason: '' } })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(room.ends).toEqual(['roomClosed'])
    expect(fake.made).toHaveLength(1)
    expect(room.socket.send({ key: 'send_chat_message', value: { hub_key: 'k', text: 'hi' } })).toBe(false)
    expect(errors.mock.calls).toEqual([['❌ Ошибка подключения к комнате:', 'HTTP error: 404 Not Found (1)']])
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  test('a send that the service rejects is caught', async () => {
    const fake = fakeConnections()
    const { socket } = hub(fake)
    socket.open()
    await flush()
    fake.made[0].closed = true
    expect(socket.send({ key: 'send_my_data', value: {} })).toBe(true)
    await flush()
  })
})

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { WebSocketConnection, type WebSocketListener, type WebSocketMessage } from '../../bindings/shell'
import { createFakeShell } from '../../testing/fakeShell'
import { AppSocket, appSocketUrl, type AppSocketOptions, type SocketConnection } from './appSocket'

class FakeConnection implements SocketConnection {
  listeners: WebSocketListener[] = []
  sent: string[] = []
  disconnects = 0
  send = async (text: string) => void this.sent.push(text)
  disconnect = async () => {
    this.disconnects++
    throw 'connection not found for the given id: 1'
  }
  addListener(listener: WebSocketListener) {
    this.listeners.push(listener)
    return () => undefined
  }
  deliver(value: WebSocketMessage) {
    for (const listener of this.listeners) listener(value)
  }
}

let token: string | undefined
let attempts: { url: string; headers: [string, string][] }[]
let outcomes: (FakeConnection | string)[]

function socket(extra: Partial<AppSocketOptions> = {}) {
  return new AppSocket({
    url: 'wss://main.test/events/ws/connect',
    accessToken: () => token,
    renewToken: async () => {},
    version: async () => '2.4.0',
    connect: async (url, headers) => {
      attempts.push({ url, headers })
      const next = outcomes.shift() ?? 'no server'
      if (typeof next === 'string') throw next
      return next
    },
    ...extra,
  })
}

// Lets the awaited version and connect steps finish.
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  token = 'acc-1'
  attempts = []
  outcomes = []
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('opening', () => {
  test('the first start connects with the bearer and client headers; later starts do nothing', async () => {
    const first = new FakeConnection()
    outcomes = [first]
    const s = socket()
    s.start()
    s.start()
    await flush()
    expect(attempts).toEqual([
      { url: 'wss://main.test/events/ws/connect', headers: [['Authorization', 'Bearer acc-1'], ['Velmora-From', 'desktop/win/2.4.0']] },
    ])
    expect(s.current).toBe(first)
    s.start()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(attempts).toHaveLength(1)
  })

  test('a failed version query sends 0.1', async () => {
    outcomes = [new FakeConnection()]
    socket({ version: () => Promise.reject('no app service') }).start()
    await flush()
    expect(attempts[0].headers[1]).toEqual(['Velmora-From', 'desktop/win/0.1'])
  })

  test('without an access token nothing goes out until one is stored', async () => {
    token = undefined
    outcomes = [new FakeConnection()]
    const s = socket()
    s.start()
    await vi.advanceTimersByTimeAsync(9_000)
    expect(attempts).toEqual([])
    token = 'acc-late'
    await vi.advanceTimersByTimeAsync(3_000)
    expect(attempts.map((a) => a.headers[0][1])).toEqual(['Bearer acc-late'])
    expect(s.current).toBeDefined()
  })

  test('without an access token each try renews it first; once the renewal recovers the socket connects', async () => {
    token = undefined
    outcomes = [new FakeConnection()]
    let renewals = 0
    const renewToken = async () => {
      // The renewal endpoint fails twice, then answers.
      if (++renewals < 3) throw new Error('Network Error')
      token = 'acc-renewed'
    }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = socket({ renewToken })
    s.start()
    await flush()
    expect([renewals, attempts.length]).toEqual([1, 0])
    await vi.advanceTimersByTimeAsync(3_000)
    expect([renewals, attempts.length]).toEqual([2, 0])
    await vi.advanceTimersByTimeAsync(3_000)
    expect(renewals).toBe(3)
    expect(attempts.map((a) => a.headers[0][1])).toEqual(['Bearer acc-renewed'])
    expect(s.current).toBeDefined()
    expect(errors.mock.calls).toEqual(Array(2).fill(['❌ Ошибка при подключении:', 'Network Error']))
  })

  test('a stored token is used without a renewal', async () => {
    outcomes = [new FakeConnection()]
    const renewToken = vi.fn(async () => {})
    socket({ renewToken }).start()
    await flush()
    expect(renewToken).not.toHaveBeenCalled()
    expect(attempts).toHaveLength(1)
  })

  test('the address is wss on the host of the second API host', () => {
    expect(appSocketUrl(['https://a.test/x/', 'https://main.test:8443/', 'https://c.test/'])).toBe(
      'wss://main.test:8443/events/ws/connect',
    )
  })
})

describe('reconnecting', () => {
  test('failed connects are retried every 3 s without limit', async () => {
    const last = new FakeConnection()
    outcomes = ['refused', 'refused', 'refused', last]
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = socket()
    s.start()
    await flush()
    expect(attempts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2_999)
    expect(attempts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(attempts).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(6_000)
    expect(attempts).toHaveLength(4)
    expect(s.current).toBe(last)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(attempts).toHaveLength(4)
    expect(errors.mock.calls).toEqual(Array(3).fill(['❌ Ошибка при подключении:', 'refused']))
  })

  test('a read failure disconnects and reconnects once after 3 s, even if more failures follow', async () => {
    const first = new FakeConnection()
    const second = new FakeConnection()
    outcomes = [first, second]
    const s = socket()
    s.start()
    await flush()
    first.deliver({ type: 'Text', data: 'error in a text frame is a message' })
    first.deliver('connection reset')
    first.deliver('connection reset')
    expect(first.disconnects).toBe(1)
    await vi.advanceTimersByTimeAsync(2_999)
    expect(attempts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(attempts).toHaveLength(2)
    expect(s.current).toBe(second)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(attempts).toHaveLength(2)
  })

  test.each<[string, WebSocketMessage]>([
    ['a close record from the server', { type: 'Close', data: { code: 1001, reason: 'going away' } }],
    ['a close record without data', { type: 'Close', data: null }],
    ['a raw frame', null],
    ['a binary record', { type: 'Binary', data: [1, 2] }],
  ])('%s is only logged: no reconnect', async (_name, value) => {
    const first = new FakeConnection()
    outcomes = [first, new FakeConnection()]
    const s = socket()
    s.start()
    await flush()
    first.deliver(value)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(attempts).toHaveLength(1)
    expect(first.disconnects).toBe(0)
    expect(s.current).toBe(first)
    expect(console.log).toHaveBeenCalledWith('📩 Сообщение от сервера:', value)
  })
})

describe('through the shell bridge', () => {
  const shell = createFakeShell()
  let open: number | undefined
  beforeEach(() => {
    shell.install()
    shell.answers['plugin:websocket|connect'] = ({ onMessage }) => {
      open = onMessage.id
      return 7
    }
    shell.answers['plugin:websocket|send'] = ({ id }) => {
      if (open === undefined) throw `connection not found for the given id: ${id}`
      return null
    }
  })
  afterEach(() => shell.remove())

  test('connect sends lower-case headers and a channel; values reach listeners; a close ends the channel', async () => {
    const connection = await WebSocketConnection.connect('wss://main.test/x', [['Authorization', 'Bearer t'], ['Velmora-From', 'v']])
    const call = shell.calls.find((c) => c.command === 'plugin:websocket|connect')!
    expect((call.args as { config: unknown }).config).toEqual({ headers: [['authorization', 'Bearer t'], ['velmora-from', 'v']] })
    const seen: WebSocketMessage[] = []
    const stop = connection.addListener((value) => seen.push(value))
    shell.deliver(open!, { type: 'Text', data: 'a' })
    stop()
    shell.deliver(open!, { type: 'Text', data: 'b' })
    connection.addListener((value) => seen.push(value))
    shell.deliver(open!, { type: 'Close', data: null })
    expect(seen).toEqual([{ type: 'Text', data: 'a' }, { type: 'Close', data: null }])
    expect(shell.openChannels()).not.toContain(open)
  })

  test('what arrives before the first listener reaches it; later gaps are not replayed', async () => {
    const connection = await WebSocketConnection.connect('wss://main.test/x')
    shell.deliver(open!, { type: 'Text', data: 'greeting' })
    const seen: WebSocketMessage[] = []
    const stop = connection.addListener((value) => seen.push(value))
    shell.deliver(open!, { type: 'Text', data: 'next' })
    stop()
    shell.deliver(open!, { type: 'Text', data: 'lost' })
    connection.addListener((value) => seen.push(value))
    expect(seen).toEqual([{ type: 'Text', data: 'greeting' }, { type: 'Text', data: 'next' }])
  })

  test('send wraps a text, disconnect sends the client close record', async () => {
    const connection = await WebSocketConnection.connect('wss://main.test/x')
    await connection.send('hi')
    await connection.disconnect()
    const sent = shell.calls.filter((c) => c.command === 'plugin:websocket|send').map((c) => c.args)
    expect(sent).toEqual([
      { id: 7, message: { type: 'Text', data: 'hi' } },
      { id: 7, message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } } },
    ])
  })

  test('a refused connect rejects with the service text and closes the channel', async () => {
    shell.answers['plugin:websocket|connect'] = () => {
      throw 'HTTP error: 401 Unauthorized'
    }
    const before = shell.openChannels().length
    await expect(WebSocketConnection.connect('wss://main.test/x')).rejects.toBe('HTTP error: 401 Unauthorized')
    expect(shell.openChannels()).toHaveLength(before)
  })
})

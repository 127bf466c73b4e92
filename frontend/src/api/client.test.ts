import { beforeEach, describe, expect, test, vi } from 'vitest'
import type { HostMode, HostName, Standin } from '../../../tests/standin/server.mjs'
import { issueTokens } from '../../../tests/standin/routes/auth.mjs'
import { makeStore } from '../app/store'
import { setInternetInfo } from '../features/common/commonSlice'
import { useFakeShell, useStandin } from '../testing/hooks'
import { createApiClient, type ApiClientOptions } from './client'
import { apiPath } from './path'
import { getAccessToken, getRefreshTime, getRefreshToken, setAuthValue } from './tokens'

let standin: Standin
let waits: number[]
const API: HostName[] = ['api1', 'api2', 'api3', 'api4']

const agent = useStandin({ routeApiClient: false }, (started) => (standin = started))
useFakeShell({ clearLocalStorage: true, clearCookies: true })

beforeEach(() => {
  waits = []
})

function client(extra: Partial<ApiClientOptions> = {}) {
  return createApiClient({
    hosts: standin.apiHosts,
    transport: { adapter: 'http', httpsAgent: agent },
    sleep: async (ms) => {
      waits.push(ms)
    },
    onInternetInfo: () => {},
    ...extra,
  })
}

const hostOf = (base: string | null) => (base === null ? null : API[standin.apiHosts.indexOf(base)])
const seen = () => standin.log.map((e) => `${e.host} ${e.method} ${e.path.replace(/^\/res\.(mirror|main)\//, '/')}`)

describe('request basics', () => {
  test('a path with or without a leading slash reaches the same resource below the host prefix', async () => {
    const api = client()
    const tokens = issueTokens(standin.state.accounts)
    setAuthValue('access', tokens.accessToken, 100)
    setAuthValue('refreshTime', '1', 100)
    const a = await api.http.get('users/me')
    const b = await api.http.get('/users/me')
    expect(a.data.username).toBe('tester')
    expect(b.data).toEqual(a.data)
    expect(standin.log.map((e) => e.path)).toEqual(['/res.mirror/users/me', '/res.mirror/users/me'])
    expect(standin.log[0].headers['velmora-from']).toBe('desktop/win/2.4.0')
    expect(standin.log[0].headers.authorization).toBe(`Bearer ${tokens.accessToken}`)
  })

  test('a version query failure gives the 0.1 tag for the whole run', async () => {
    const version = vi.fn(async () => {
      throw 'no app service'
    })
    const api = client({ version })
    await api.http.get('i')
    await api.http.get('i')
    expect(standin.log.map((e) => e.headers['velmora-from'])).toEqual(['desktop/win/0.1', 'desktop/win/0.1'])
    expect(version).toHaveBeenCalledTimes(1)
  })

  test('a placed "", "." or ".." segment fails the request like any failure and sends nothing; others are one encoded segment', async () => {
    const api = client()
    for (const bad of ['..', '.', '']) {
      const path = apiPath`folders/${bad}/items`
      await expect(api.http.get(path), JSON.stringify(bad)).rejects.toThrow('invalid path segment')
      await expect(api.http.put(`folders/x/${apiPath`${bad}`}`), JSON.stringify(bad)).rejects.toThrow('invalid path segment')
    }
    expect(waits).toEqual([])
    expect(apiPath`folders/${'a/b ?#'}/items`).toBe('folders/a%2Fb%20%3F%23/items')
    expect(apiPath`folders/${'\u0000refused-segment'}/items`).toBe('folders/%00refused-segment/items')
    expect(standin.log).toEqual([])
  })

  test('reportError joins a list and posts it', async () => {
    client().reportError('v3_get_sources;', ['a', 'b'])
    await vi.waitFor(() => expect(standin.log).toHaveLength(1))
    expect(standin.log[0].path).toBe('/res.mirror/reports/catch/')
    expect(JSON.parse(standin.log[0].body)).toEqual({ classification: 'v3_get_sources;', error: 'a; b' })
  })
})

describe('token renewal', () => {
  type Have = { access?: boolean; refresh?: 'valid' | 'unknown'; refreshTime?: boolean }
  const cases: { name: string; have: Have; calls: string[]; bearer: 'old' | 'new' | 'none'; newRefresh: boolean }[] = [
    { name: 'nothing stored', have: {}, calls: ['users/me'], bearer: 'none', newRefresh: false },
    { name: 'access only', have: { access: true, refreshTime: true }, calls: ['users/me'], bearer: 'old', newRefresh: false },
    { name: 'all three', have: { access: true, refresh: 'valid', refreshTime: true }, calls: ['users/me'], bearer: 'old', newRefresh: false },
    {
      name: 'no refreshTime: full renewal first',
      have: { access: true, refresh: 'valid' },
      calls: ['users/auth/refresh', 'users/me'],
      bearer: 'new',
      newRefresh: true,
    },
    {
      name: 'no access: access renewal',
      have: { refresh: 'valid', refreshTime: true },
      calls: ['users/auth/access', 'users/me'],
      bearer: 'new',
      newRefresh: false,
    },
    {
      name: 'refresh alone: full renewal, then access renewal with the old refresh token',
      have: { refresh: 'valid' },
      calls: ['users/auth/refresh', 'users/auth/access', 'users/me'],
      bearer: 'new',
      newRefresh: true,
    },
    {
      name: 'a refused refresh token: both renewals fail, the request goes out bare and its 401 tries the renewal once more',
      have: { refresh: 'unknown' },
      calls: ['users/auth/refresh', 'users/auth/access', 'users/me', 'users/auth/access'],
      bearer: 'none',
      newRefresh: false,
    },
  ]

  test.each(cases)('$name', async ({ have, calls, bearer, newRefresh }) => {
    const tokens = issueTokens(standin.state.accounts)
    const refresh = have.refresh === 'unknown' ? 'ref-unknown' : tokens.refreshToken
    if (have.access) setAuthValue('access', tokens.accessToken, 100)
    if (have.refresh) setAuthValue('refresh', refresh, 100)
    if (have.refreshTime) setAuthValue('refreshTime', '1', 100)

    const result = await client().http.get('users/me').then(
      (r) => r.status,
      (e) => e.response?.status,
    )

    expect(standin.log.map((e) => e.path.replace('/res.mirror/', ''))).toEqual(calls)
    const request = standin.log.find((e) => e.method === 'GET')!
    for (const renewal of standin.log.filter((e) => e !== request)) {
      expect(renewal.method).toBe('POST')
      expect(renewal.headers['content-type']).toMatch(/^application\/json/)
      expect(renewal.headers['velmora-from']).toBeUndefined()
      expect(renewal.headers.authorization).toBeUndefined()
      expect(JSON.parse(renewal.body)).toEqual({ refreshToken: refresh })
    }
    expect(request.headers['velmora-from']).toBe('desktop/win/2.4.0')
    if (bearer === 'none') {
      expect(request.headers.authorization).toBeUndefined()
      expect(result).toBe(401)
    } else {
      const expected = bearer === 'old' ? tokens.accessToken : getAccessToken()
      expect(expected).toBeTruthy()
      if (bearer === 'new') expect(expected).not.toBe(tokens.accessToken)
      expect(request.headers.authorization).toBe(`Bearer ${expected}`)
      expect(result).toBe(200)
    }
    if (newRefresh) {
      expect(getRefreshToken()).not.toBe(refresh)
      expect(Number(getRefreshTime())).toBeGreaterThan(Date.now() - 60_000)
    } else if (have.refresh) {
      expect(getRefreshToken()).toBe(refresh)
    }
  })

  test('an unreachable host during renewal does not stop the request', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    setAuthValue('refresh', 'ref-x', 100)
    await standin.setHost('api1', 'refuse')
    await standin.setHost('api2', 'refuse')
    const api = client()
    await expect(api.http.get('i')).resolves.toMatchObject({ status: 200 })
    expect(hostOf(api.currentApiHost())).toBe('api3')
    // each refused host once for the pair of tokens, once for the access token
    expect(errors.mock.calls).toEqual(
      Array(2).fill([['Ошибка обновления токенов:', 'ECONNREFUSED'], ['Ошибка обновления токена доступа:', 'ECONNREFUSED']]).flat(),
    )
  })
})

describe('failover', () => {
  type Case = {
    name: string
    modes: Partial<Record<HostName, HostMode>>
    path?: string
    status: number
    tried: HostName[]
    waits: number[]
    final: HostName
    working: HostName | null
    logged?: unknown[][]
  }
  const s500 = { status: 500 }
  const cases: Case[] = [
    { name: 'all up', modes: {}, status: 200, tried: ['api1'], waits: [], final: 'api1', working: 'api1' },
    { name: 'first refuses', modes: { api1: 'refuse' }, status: 200, tried: ['api2'], waits: [500], final: 'api2', working: 'api2' },
    { name: 'first answers 503 once', modes: { api1: { status: 503, times: 1 } }, status: 200, tried: ['api1', 'api2'], waits: [500], final: 'api2', working: 'api2' },
    {
      name: 'first refuses, second answers 502',
      modes: { api1: 'refuse', api2: { status: 502 } },
      status: 200,
      tried: ['api2', 'api3'],
      waits: [500, 1000],
      final: 'api3',
      working: 'api3',
    },
    {
      name: 'every host answers 500',
      modes: { api1: s500, api2: s500, api3: s500, api4: s500 },
      status: 500,
      tried: ['api1', 'api2', 'api3', 'api4'],
      waits: [500, 1000, 1500],
      final: 'api4',
      working: null,
    },
    { name: 'a 404 goes to the caller', modes: { api1: { status: 404 } }, status: 404, tried: ['api1'], waits: [], final: 'api1', working: null },
    { name: 'a 401 goes to the caller', modes: { api1: { status: 401 } }, status: 401, tried: ['api1'], waits: [], final: 'api1', working: null },
    {
      name: 'a playlist address never fails over',
      modes: { api1: s500 },
      path: 'kodik/list.m3u8',
      status: 500,
      tried: ['api1'],
      waits: [],
      final: 'api1',
      working: null,
      logged: [['ts download err']],
    },
  ]

  test.each(cases)('$name', async ({ modes, path = 'i', status, tried, waits: wantWaits, final, working, logged = [] }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem('working_host', standin.apiHosts[2])
    for (const [host, mode] of Object.entries(modes)) await standin.setHost(host as HostName, mode)
    const api = client()
    const got = await api.http.get(path).then(
      (r) => r.status,
      (e) => e.response?.status,
    )
    expect(got).toBe(status)
    expect(standin.log.map((e) => e.host)).toEqual(tried)
    expect(waits).toEqual(wantWaits)
    expect(hostOf(api.currentApiHost())).toBe(final)
    expect(hostOf(localStorage.getItem('working_host'))).toBe(working ?? 'api3')
    expect(errors.mock.calls).toEqual(logged)
  })

  test('after a failover later requests go to the new host at once', async () => {
    await standin.setHost('api1', 'refuse')
    const api = client()
    await api.http.get('i')
    await standin.setHost('api1', 'normal')
    standin.clearLog()
    waits = []
    await api.http.get('i')
    expect(seen()).toEqual(['api2 GET /i'])
    expect(waits).toEqual([])
  })

  test('all hosts refusing gives the caller a failure without an answer', async () => {
    for (const host of API) await standin.setHost(host, 'refuse')
    const api = client()
    const error = await api.http.get('i').catch((e) => e)
    expect(error.response).toBeUndefined()
    expect(waits).toEqual([500, 1000, 1500])
    expect(hostOf(api.currentApiHost())).toBe('api4')
  })

  test('an absolute address of another host never fails over and carries no bearer token', async () => {
    setAuthValue('access', 'A', 100)
    await standin.setHost('short', { status: 500 })
    const api = client()
    const error = await api.http.get(standin.sites.shortSite + '/some/page').catch((e) => e)
    expect(error.response.status).toBe(500)
    expect(seen()).toEqual(['short GET /some/page'])
    expect(standin.log[0].headers.authorization).toBeUndefined()
    expect(standin.log[0].headers['velmora-from']).toBe('desktop/win/2.4.0')
    expect(waits).toEqual([])
    expect(hostOf(api.currentApiHost())).toBe('api1')
  })

  test('a failover re-reads the bearer token', async () => {
    setAuthValue('access', 'A1', 100)
    setAuthValue('refreshTime', '1', 100)
    await standin.setHost('api1', { status: 500 })
    const api = createApiClient({
      hosts: standin.apiHosts,
      transport: { adapter: 'http', httpsAgent: agent },
      sleep: async () => {
        setAuthValue('access', 'A2', 100)
      },
      onInternetInfo: () => {},
    })
    await api.http.get('i')
    expect(standin.log.map((e) => e.headers.authorization)).toEqual(['Bearer A1', 'Bearer A2'])
  })
})

describe('connection info', () => {
  const cases: { name: string; modes: Partial<Record<HostName, HostMode>>; answer?: unknown; want: unknown }[] = [
    { name: 'an answer object', modes: {}, want: { country: 'RU', city: 'Москва', ip: '127.0.0.1', offline: false } },
    { name: 'a JSON null', modes: {}, answer: null, want: { offline: true } },
    { name: 'a 502', modes: { api1: { status: 502 } }, want: { offline: true } },
    { name: 'no answer', modes: { api1: 'refuse' }, want: undefined },
  ]
  test.each(cases)('$name', async ({ modes, answer, want }) => {
    if (answer !== undefined) standin.state.internetInfo = answer
    for (const [host, mode] of Object.entries(modes)) await standin.setHost(host as HostName, mode)
    const store = makeStore()
    await client({ onInternetInfo: (info) => store.dispatch(setInternetInfo(info)) }).loadInternetInfo()
    expect(store.getState().common.common.internetInfo).toEqual(want)
    expect(waits).toEqual([])
    for (const entry of standin.log) {
      expect(entry.host).toBe('api1')
      expect(entry.headers['velmora-from']).toBeUndefined()
      expect(entry.headers.authorization).toBeUndefined()
    }
  })

  test('goes to the first host even after a failover moved the host in use', async () => {
    await standin.setHost('api1', { status: 500, times: 1 })
    const api = client({ onInternetInfo: () => {} })
    await api.http.get('i')
    standin.clearLog()
    await api.loadInternetInfo()
    expect(seen()).toEqual(['api1 GET /i'])
  })
})

describe('time-out', () => {
  test('every request has the 30 s limit by default', () => {
    const api = createApiClient({ hosts: standin.apiHosts, onInternetInfo: () => {} })
    expect(api.http.defaults.timeout).toBe(30_000)
  })

  test('a host that holds a request counts as no answer: the request fails over and the answer comes from the next host', async () => {
    const held = standin.override('GET', 'users/me', { hold: true, hosts: ['api1'] })
    const tokens = issueTokens(standin.state.accounts)
    setAuthValue('access', tokens.accessToken, 100)
    setAuthValue('refreshTime', '1', 100)
    const api = client({ timeoutMs: 200 })
    const answer = await api.http.get('users/me')
    expect(answer.data.username).toBe('tester')
    expect(hostOf(api.currentApiHost())).toBe('api2')
    expect(waits).toEqual([500])
    held.release()
  })

  test('a held renewal ends at the limit and the request goes on without a token', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const tokens = issueTokens(standin.state.accounts)
    setAuthValue('refresh', tokens.refreshToken, 100)
    setAuthValue('refreshTime', '1', 100)
    const held = standin.override('POST', 'users/auth/access', { hold: true })
    const ended = vi.fn()
    const api = client({ timeoutMs: 200, onSessionEnded: ended })
    await expect(api.http.get('users/me')).rejects.toMatchObject({ response: { status: 401 } })
    // The 401 tries once more; a renewal without an answer does not end the session.
    expect(standin.log.map((e) => e.path.replace(/^\/res\.mirror\//, ''))).toEqual(['users/auth/access', 'users/me', 'users/auth/access'])
    expect(standin.log[1].headers.authorization).toBeUndefined()
    expect(ended).not.toHaveBeenCalled()
    expect(errors.mock.calls).toEqual(Array(2).fill(['Ошибка обновления токена доступа:', 'ECONNABORTED']))
    held.release()
  })

  test('the time-out of every host reaches the caller as a failure', async () => {
    const held = standin.override('GET', 'i', { hold: true })
    const api = client({ timeoutMs: 100 })
    await expect(api.http.get('i')).rejects.toMatchObject({ code: 'ECONNABORTED' })
    expect(waits).toEqual([500, 1000, 1500])
    expect(held.hits).toBe(4)
    held.release()
  })
})

describe('a refused access token', () => {
  type Renewal = 'works' | 'refused' | 'forbidden' | 'unreachable' | 'server error'
  const cases: { name: string; refresh: boolean; renewal: Renewal; meAlways401?: boolean; calls: string[]; status: number; ended: boolean; logged?: unknown[][] }[] = [
    { name: 'renewed once, the request sent again', refresh: true, renewal: 'works', calls: ['users/me', 'users/auth/access', 'users/me'], status: 200, ended: false },
    { name: 'a renewal refused with 401 ends the session', refresh: true, renewal: 'refused', calls: ['users/me', 'users/auth/access'], status: 401, ended: true },
    { name: 'a renewal refused with 403 ends the session', refresh: true, renewal: 'forbidden', calls: ['users/me', 'users/auth/access'], status: 401, ended: true },
    { name: 'a renewal without an answer keeps it', refresh: true, renewal: 'unreachable', calls: ['users/me', 'users/auth/access'], status: 401, ended: false, logged: [['Ошибка обновления токена доступа:', 'ERR_BAD_RESPONSE']] },
    { name: 'a renewal failing with 500 keeps it', refresh: true, renewal: 'server error', calls: ['users/me', 'users/auth/access'], status: 401, ended: false },
    {
      name: 'a request refused again after its renewal goes to the caller',
      refresh: true,
      renewal: 'works',
      meAlways401: true,
      calls: ['users/me', 'users/auth/access', 'users/me'],
      status: 401,
      ended: false,
    },
    { name: 'no refresh token: nothing to renew', refresh: false, renewal: 'works', calls: ['users/me'], status: 401, ended: false },
  ]

  test.each(cases)('$name', async ({ refresh, renewal, meAlways401, calls, status, ended, logged = [] }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const tokens = issueTokens(standin.state.accounts)
    // The server forgot the access token (a restart), or never knew it.
    standin.state.accounts.access.delete(tokens.accessToken)
    setAuthValue('access', tokens.accessToken, 100)
    if (refresh) setAuthValue('refresh', renewal === 'refused' ? 'ref-forgotten' : tokens.refreshToken, 100)
    setAuthValue('refreshTime', '1', 100)
    const answers: Record<Renewal, object | undefined> = {
      works: undefined,
      refused: undefined,
      forbidden: { status: 403 },
      unreachable: { handler: () => ({ status: 200, json: { accessToken: 'acc-cut' }, cutAfter: 0 }) },
      'server error': { status: 500 },
    }
    const renewalAnswer = answers[renewal]
    if (renewalAnswer) standin.override('POST', 'users/auth/access', renewalAnswer)
    if (meAlways401) standin.override('GET', 'users/me', { status: 401 })
    const onSessionEnded = vi.fn()
    const api = client({ onSessionEnded })

    const got = await api.http.get('users/me').then(
      (r) => r.status,
      (e) => e.response?.status,
    )
    expect(got).toBe(status)
    expect(standin.log.map((e) => e.path.replace('/res.mirror/', ''))).toEqual(calls)
    expect(onSessionEnded).toHaveBeenCalledTimes(ended ? 1 : 0)
    if (renewal === 'works' && refresh) {
      expect(getAccessToken()).not.toBe(tokens.accessToken)
      expect(standin.log.at(-1)!.headers.authorization).toBe(`Bearer ${getAccessToken()}`)
    }
    expect(errors.mock.calls).toEqual(logged)
  })

  test('requests refused together share one renewal and end the session once', async () => {
    const tokens = issueTokens(standin.state.accounts)
    standin.state.accounts.access.delete(tokens.accessToken)
    standin.state.accounts.refresh.delete(tokens.refreshToken)
    setAuthValue('access', tokens.accessToken, 100)
    setAuthValue('refresh', tokens.refreshToken, 100)
    setAuthValue('refreshTime', '1', 100)
    const onSessionEnded = vi.fn()
    const api = client({ onSessionEnded })
    const held = standin.override('POST', 'users/auth/access', { hold: true })
    const all = Promise.allSettled(['users/me', 'users/friends/my', 'folders/my'].map((path) => api.http.get(path)))
    await vi.waitFor(() => expect(held.waiting).toBe(1))
    held.remove()
    await all
    expect(standin.log.filter((e) => e.path.endsWith('users/auth/access'))).toHaveLength(1)
    expect(onSessionEnded).toHaveBeenCalledTimes(1)
  })
})

describe('renewTokens', () => {
  test('renews a missing access token without sending a request of its own', async () => {
    const tokens = issueTokens(standin.state.accounts)
    setAuthValue('refresh', tokens.refreshToken, 100)
    setAuthValue('refreshTime', '1', 100)
    await client().renewTokens()
    expect(getAccessToken()).toMatch(/^acc-/)
    expect(standin.log.map((e) => e.path)).toEqual(['/res.mirror/users/auth/access'])
  })
})

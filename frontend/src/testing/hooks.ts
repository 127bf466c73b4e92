// Hooks the front-end tests share. Each registers its own before/after hooks
// where it is called, so call it before the file's own hooks: a file's
// per-test set-up then finds a fresh shell and a reset stand-in.
import { Agent } from 'node:https'
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest'
import { caCertificate, startStandin, type Standin } from '../../../tests/standin/server.mjs'
import { issueTokens } from '../../../tests/standin/routes/auth.mjs'
import { setAuthValue } from '../api/tokens'
import { clearCookies, createFakeShell, drainFileWork, type FakeShell } from './fakeShell'
import { routeApiClientTo } from './standinApi'

export interface FakeShellOptions {
  /** Empty localStorage before each test. */
  clearLocalStorage?: boolean
  /** Drop every cookie before and after each test. */
  clearCookies?: boolean
}

/**
 * Installs a new fake shell before each test and hands it to `take`; silences
 * console.log, and undoes every mock after the test, once
 * the file work the test left running has reached the shell.
 */
export function useFakeShell(options: FakeShellOptions, take: (shell: FakeShell) => void = () => {}) {
  let shell: FakeShell | undefined
  beforeEach(() => {
    if (options.clearLocalStorage) localStorage.clear()
    if (options.clearCookies) clearCookies()
    shell = createFakeShell()
    shell.install()
    take(shell)
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(async () => {
    await drainFileWork()
    shell?.remove()
    if (options.clearCookies) clearCookies()
    vi.restoreAllMocks()
  })
}

export interface StandinOptions {
  /** Point the app's own API client at the stand-in while it runs. */
  routeApiClient?: boolean
}

/**
 * One stand-in on free ports for the enclosing file or block, handed to `take`
 * once started and reset before each test. Answers the agent that trusts it.
 */
export function useStandin(options: StandinOptions, take: (standin: Standin) => void): Agent {
  const agent = new Agent({ ca: caCertificate() })
  let standin: Standin
  let restore = () => {}
  beforeAll(async () => {
    standin = await startStandin({ ports: { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 } })
    if (options.routeApiClient) restore = routeApiClientTo(standin.apiHosts, agent)
    take(standin)
  })
  afterAll(async () => {
    restore()
    await standin.stop()
    agent.destroy()
  })
  beforeEach(async () => {
    await standin.reset()
  })
  return agent
}

/** Stores a token the stand-in issued, so the app's requests go out signed in. */
export function signInTo(standin: Standin) {
  const { accessToken } = issueTokens(standin.state.accounts)
  setAuthValue('access', accessToken, 100)
  setAuthValue('refreshTime', '1', 100)
}

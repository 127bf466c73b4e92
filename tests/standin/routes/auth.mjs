// Sign-in, token renewal, the user record, connection info and error reports.
import { randomUUID } from 'node:crypto'

export const SAMPLE_USER = {
  id: '7d0c1f4e-3b8a-4c55-9e21-5a6b7c8d9e0f',
  username: 'tester',
  level: 3,
  exp: 240,
  email: 'tester@example.test',
}
export const SAMPLE_PASSWORD = 'correct horse'
export const SAMPLE_EMAIL_CODE = '424242'
/** A second account, so two clients can meet (a watch-together room's owner and follower). */
export const SECOND_USER = {
  id: '2b9e4d71-6c0a-4f3e-8d15-0e4f5a6b7c8d',
  username: 'hikari',
  level: 5,
  exp: 410,
  email: 'hikari@example.test',
}
export const SECOND_PASSWORD = 'battery staple'

export function createAccounts() {
  return {
    user: { ...SAMPLE_USER },
    password: SAMPLE_PASSWORD,
    second: { ...SECOND_USER },
    secondPassword: SECOND_PASSWORD,
    emailCode: SAMPLE_EMAIL_CODE,
    access: new Set(),
    refresh: new Set(),
    // token -> username of the account it was issued to
    holders: new Map(),
    codesSent: [],
  }
}

/** The account record a token was issued to; tokens of no known holder belong to the sample user. */
export function holderOf(accounts, token) {
  const name = accounts.holders.get(token)
  return name !== undefined && name === accounts.second.username ? accounts.second : accounts.user
}

/** Mints a token pair the stand-in accepts; tests use it to seed a signed-in client. */
export function issueTokens(accounts, username = accounts.user.username) {
  const accessToken = `acc-${randomUUID()}`
  const refreshToken = `ref-${randomUUID()}`
  accounts.access.add(accessToken)
  accounts.refresh.add(refreshToken)
  accounts.holders.set(accessToken, username)
  accounts.holders.set(refreshToken, username)
  return { accessToken, refreshToken }
}

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

const text = (value) => (typeof value === 'string' ? value : '')

export function authRoutes(standin) {
  const accounts = () => standin.state.accounts
  return [
    ['POST', 'app2/auth/login', ({ body }) => {
      const a = accounts()
      const name = text(body?.username)
      const password = text(body?.password)
      if (name === a.user.username && password === a.password) return { status: 200, json: issueTokens(a) }
      if (name === a.second.username && password === a.secondPassword) return { status: 200, json: issueTokens(a, name) }
      return { status: 401, json: { error: 'bad credentials' } }
    }],
    ['POST', 'app2/auth/email/send', ({ body }) => {
      const a = accounts()
      if (text(body?.email) !== a.user.email) return { status: 404, json: { error: 'no such user' } }
      a.codesSent.push({ email: body.email, redirect: body.redirect })
      return { status: 200, json: {} }
    }],
    ['POST', 'app2/auth/email/login', ({ body }) => {
      const a = accounts()
      if (text(body?.code) !== a.emailCode || a.codesSent.length === 0) return { status: 401, json: { error: 'bad code' } }
      return { status: 200, json: issueTokens(a) }
    }],
    ['POST', 'users/auth/refresh', ({ body }) => {
      const a = accounts()
      const old = text(body?.refreshToken)
      if (!a.refresh.has(old)) return { status: 401, json: { error: 'bad refresh token' } }
      a.refresh.delete(old)
      return { status: 201, json: issueTokens(a, holderOf(a, old).username) }
    }],
    ['POST', 'users/auth/access', ({ body }) => {
      const a = accounts()
      const refresh = text(body?.refreshToken)
      if (!a.refresh.has(refresh)) return { status: 401, json: { error: 'bad refresh token' } }
      const accessToken = `acc-${randomUUID()}`
      a.access.add(accessToken)
      a.holders.set(accessToken, holderOf(a, refresh).username)
      return { status: 200, json: { accessToken } }
    }],
    ['GET', 'users/me', ({ headers }) => {
      const a = accounts()
      const token = bearer(headers)
      if (!a.access.has(token)) return { status: 401, json: { error: 'unauthorized' } }
      return { status: 200, json: holderOf(a, token) }
    }],
    ['GET', 'i', ({ state }) => ({ status: 200, json: state.internetInfo })],
    ['POST', 'reports/catch/', () => ({ status: 200, json: {} })],
  ]
}

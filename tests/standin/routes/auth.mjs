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

export function createAccounts() {
  return {
    user: { ...SAMPLE_USER },
    password: SAMPLE_PASSWORD,
    emailCode: SAMPLE_EMAIL_CODE,
    access: new Set(),
    refresh: new Set(),
    codesSent: [],
  }
}

/** Mints a token pair the stand-in accepts; tests use it to seed a signed-in client. */
export function issueTokens(accounts) {
  const accessToken = `acc-${randomUUID()}`
  const refreshToken = `ref-${randomUUID()}`
  accounts.access.add(accessToken)
  accounts.refresh.add(refreshToken)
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
      if (text(body?.username) !== a.user.username || text(body?.password) !== a.password) {
        return { status: 401, json: { error: 'bad credentials' } }
      }
      return { status: 200, json: issueTokens(a) }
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
      return { status: 201, json: issueTokens(a) }
    }],
    ['POST', 'users/auth/access', ({ body }) => {
      const a = accounts()
      if (!a.refresh.has(text(body?.refreshToken))) return { status: 401, json: { error: 'bad refresh token' } }
      const accessToken = `acc-${randomUUID()}`
      a.access.add(accessToken)
      return { status: 200, json: { accessToken } }
    }],
    ['GET', 'users/me', ({ headers }) => {
      const a = accounts()
      if (!a.access.has(bearer(headers))) return { status: 401, json: { error: 'unauthorized' } }
      return { status: 200, json: a.user }
    }],
    ['GET', 'i', ({ state }) => ({ status: 200, json: state.internetInfo })],
    ['POST', 'reports/catch/', () => ({ status: 200, json: {} })],
  ]
}

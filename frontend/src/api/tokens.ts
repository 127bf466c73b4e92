import { saveJsonFile } from '../persistence/jsonFiles'
import { setStoredItem, TOKEN_ENTRY_SUFFIX } from '../persistence/localStorage'

export const USER_INFO_FILE = 'userinfo.json'

export const TOKEN_LIFETIME_S = 31_536_000
export type TokenName = 'access' | 'refresh' | 'refreshTime'

const nowSeconds = () => Math.floor(Date.now() / 1000)

function fromCookie(name: string): string | undefined {
  for (const entry of document.cookie.split('; ')) {
    const at = entry.indexOf('=')
    if (at < 0) continue
    if (entry.slice(0, at) === name) return entry.slice(at + 1)
  }
  return undefined
}

/** The stored value of a sign-in token, or undefined. */
export function getAuthValue(name: TokenName): string | undefined {
  try {
    const cookie = fromCookie(name)
    if (cookie) return cookie
    // On the shell's own scheme cookies stay empty, so local storage carries the token.
    const [value = '', expiry = '0'] = (localStorage.getItem(name + TOKEN_ENTRY_SUFFIX) ?? '').split(':')
    const expires = Number(expiry) || 0
    if (nowSeconds() > expires) return undefined
    return value || undefined
  } catch {
    console.error('Не удалось прочитать токен')
    return undefined
  }
}

export const getAccessToken = () => getAuthValue('access')
export const getRefreshToken = () => getAuthValue('refresh')
export const getRefreshTime = () => getAuthValue('refreshTime')

/**
 * Writes a token to its cookie and its local entry; lifetime -1 clears it.
 * Answers whether the token reads back as written.
 */
export function setAuthValue(name: TokenName, value: string, lifetime: number): boolean {
  try {
    document.cookie = `${name}=${value}; max-age=${lifetime}`
  } catch {
    console.error('Не удалось записать cookie токена')
  }
  try {
    if (!setStoredItem(name + TOKEN_ENTRY_SUFFIX, `${value}:${nowSeconds() + lifetime}`)) console.error('Не удалось сохранить токен')
  } catch {
    console.error('Не удалось сохранить токен')
  }
  return getAuthValue(name) === (lifetime > 0 && value ? value : undefined)
}

/**
 * Stores a fresh sign-in: both tokens and a new refreshTime, each for a year.
 * Answers false when a token did not hold (storage full or lost).
 */
export function storeSignIn(access: string, refresh: string): boolean {
  sessionEnded = false
  const stored = [
    setAuthValue('access', access, TOKEN_LIFETIME_S),
    setAuthValue('refresh', refresh, TOKEN_LIFETIME_S),
    setAuthValue('refreshTime', String(Date.now()), TOKEN_LIFETIME_S),
  ]
  return stored.every(Boolean)
}

/** Clears the three tokens, so no request carries a bearer token. */
export function clearTokens() {
  setAuthValue('access', '', -1)
  setAuthValue('refresh', '', -1)
  setAuthValue('refreshTime', '', -1)
}

// Set when the server ended the session, so the login page says why it shows.
let sessionEnded = false

export const sessionEndedNotice = () => sessionEnded

/** The server refused the session and its renewal: the login page says so. */
export function markSessionEnded() {
  sessionEnded = true
}

/** The tokens of a signing out go; the store's user is dropped by features/session/signOut.ts. */
export function clearSession() {
  clearTokens()
  // The signed-out user's record is not left on disk for the next run.
  void saveJsonFile(USER_INFO_FILE, null)
}

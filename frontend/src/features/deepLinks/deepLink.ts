import type { AppDispatch } from '../../app/store'
import { clearTokens, storeSignIn } from '../../api/tokens'
import { setPage, setPageProps } from '../common/commonSlice'
import { browserSignInFailed, browserSignInPending, endBrowserSignIn } from './browserSignIn'

export type DeepLinkAction =
  | { kind: 'auth'; access: string; refresh: string }
  | { kind: 'profile'; username: string }
  | { kind: 'anime'; id: number }
  | { kind: 'none' }
  | { kind: 'invalid' }

/** The link's text without its query, which may carry tokens. */
export function withoutQuery(link: string): string {
  const at = link.indexOf('?')
  return at < 0 ? link : link.slice(0, at)
}

function linkText(payload: unknown): string {
  const first = Array.isArray(payload) ? (payload.length > 0 ? payload[0] : '') : payload
  return typeof first === 'string' ? first : String(first ?? '')
}

/** What a link asks for; the first rule whose word occurs in the text wins. */
export function parseDeepLink(payload: unknown): DeepLinkAction {
  const text = linkText(payload)
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return { kind: 'invalid' }
  }
  const query = url.searchParams
  if (text.includes('auth')) return { kind: 'auth', access: query.get('access') ?? '', refresh: query.get('refresh') ?? '' }
  if (text.includes('profile')) return { kind: 'profile', username: query.get('username') ?? '' }
  if (text.includes('anime')) {
    const id = Number(query.get('id') ?? 0)
    return { kind: 'anime', id: Number.isFinite(id) ? id : 0 }
  }
  return { kind: 'none' }
}

/** A link that opens a page: it waits until someone is signed in to see it. */
export function opensPage(payload: unknown): boolean {
  const kind = parseDeepLink(payload).kind
  return kind === 'profile' || kind === 'anime'
}

export interface DeepLinkContext {
  dispatch: AppDispatch
  /** Loads the user of a fresh sign-in; resolves with whether "users/me" gave one. */
  getUserInfo: () => Promise<boolean>
}

function failed() {
  clearTokens()
  browserSignInFailed()
}

export function handleDeepLink(payload: unknown, { dispatch, getUserInfo }: DeepLinkContext) {
  const action = parseDeepLink(payload)
  switch (action.kind) {
    case 'invalid':
      // The parser's message repeats the link, query and all.
      console.error('Не удалось разобрать ссылку')
      return
    case 'auth':
      if (!action.access || !action.refresh) return
      if (!browserSignInPending()) {
        console.warn('Ссылка входа пропущена: вход через браузер не начат', withoutQuery(linkText(payload)))
        return
      }
      endBrowserSignIn()
      storeSignIn(action.access, action.refresh)
      // Tokens whose user could not be loaded would leave a window signed in to nobody.
      void getUserInfo().then(
        (known) => known || failed(),
        () => failed(),
      )
      return
    case 'profile':
      dispatch(setPageProps({ username: action.username }))
      dispatch(setPage({ page: 'profile' }))
      return
    case 'anime':
      dispatch(setPageProps({ id: action.id }))
      dispatch(setPage({ page: 'anime' }))
      return
    case 'none':
      return
  }
}

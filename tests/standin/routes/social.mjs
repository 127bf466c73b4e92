// Friends of the sample account and who of them is watching right now.
import { rawList } from './catalogue.mjs'

export const SAMPLE_FRIENDS = [
  { id: '2b1f0c9e-6a4d-4f7e-8c3b-1d2e3f4a5b6c', username: 'sakura', level: 7, exp: 910 },
  { id: '9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d', username: 'kenji', level: 2, exp: 120 },
  { id: '4e5f6a7b-8c9d-4e0f-a1b2-c3d4e5f6a7b8', username: 'ёжик в тумане', level: 12, exp: 4020 },
]

// Presence of the friends: one updated a moment ago (still watching), one
// long enough ago to read as only online. Times count back from now.
export const SAMPLE_PRESENCE = [
  { username: 'sakura', agoSeconds: 5, anime_title: 'Магическая битва', episode: 3, translation: 'AniLibria', time: 612 },
  { username: 'ёжик в тумане', agoSeconds: 600, anime_title: 'Ван-Пис', episode: 1001, translation: 'Субтитры', time: 75 },
]

/**
 * Presence records as the API sends them: `agoSeconds` becomes `updated_at`
 * (Unix seconds) counted back from `now`; a given `updated_at` is kept as is.
 */
export function presenceRecords(templates, now = Date.now()) {
  return templates.map(({ agoSeconds, ...record }) =>
    agoSeconds === undefined ? { ...record } : { ...record, updated_at: Math.floor(now / 1000) - agoSeconds },
  )
}

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

export function socialRoutes(standin) {
  const signedIn = (headers) => standin.state.accounts.access.has(bearer(headers))
  return [
    ['GET', 'users/friends/my', ({ headers, query }) => {
      if (!signedIn(headers)) return { status: 401, json: { error: 'unauthorized' } }
      const size = Math.max(0, Number(query.get('size') ?? 20) || 0)
      const page = Math.max(0, Number(query.get('page') ?? 0) || 0)
      const content = SAMPLE_FRIENDS.slice(page * size, page * size + size).map((target) => ({
        target,
        createdDate: '2024-05-01T12:00:00Z',
      }))
      return { json: { count: SAMPLE_FRIENDS.length, content } }
    }],
    ['GET', 'events/presense', ({ rawQuery }) => {
      const names = new Set(rawList(rawQuery, 'users'))
      return { json: standin.state.presence.filter((p) => names.has(p.username)) }
    }],
  ]
}

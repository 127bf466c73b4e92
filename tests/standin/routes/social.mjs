// The sample account's social corner: friends, friend requests, other users,
// presence, counters and picture uploads. Friendships are state: requests
// sent, accepted and friends removed stay until the stand-in is reset.
import { rawList } from './catalogue.mjs'

const userId = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`

export const SAMPLE_FRIENDS = [
  { id: '2b1f0c9e-6a4d-4f7e-8c3b-1d2e3f4a5b6c', username: 'sakura', level: 7, exp: 910 },
  { id: '9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d', username: 'kenji', level: 2, exp: 120 },
  { id: '4e5f6a7b-8c9d-4e0f-a1b2-c3d4e5f6a7b8', username: 'ёжик в тумане', level: 12, exp: 4020 },
  { id: userId(4), username: 'ночь/день', level: 5, exp: 1500 },
  { id: userId(5), username: 'mika', level: 1, exp: 10 },
  { id: userId(6), username: 'ren', level: 4, exp: 1100 },
  { id: userId(7), username: 'Алёна', level: 9, exp: 3100 },
  { id: userId(8), username: 'taro', level: 3, exp: 700 },
  { id: userId(9), username: 'hana', level: 6, exp: 2100 },
  { id: userId(10), username: 'sora', level: 2, exp: 200 },
  { id: userId(11), username: 'юки', level: 8, exp: 2600 },
  { id: userId(12), username: 'nagi', level: 10, exp: 5100 },
]

// Users who asked the sample account to be friends, oldest first.
export const SAMPLE_REQUESTS = [
  { id: userId(21), username: 'кто?', level: 3, exp: 650 },
  { id: userId(22), username: 'Фёдор', level: 5, exp: 1600 },
  { id: userId(23), username: 'lina', level: 2, exp: 100 },
  { id: userId(24), username: 'max/min', level: 4, exp: 1200 },
  { id: userId(25), username: 'ёлка', level: 1, exp: 0 },
  { id: userId(26), username: 'oto', level: 6, exp: 2050 },
  { id: userId(27), username: 'riku', level: 7, exp: 2500 },
]

// Users with no tie to the sample account.
export const SAMPLE_STRANGERS = [
  { id: userId(31), username: 'stranger', level: 3, exp: 700 },
  { id: userId(32), username: 'странник', level: 11, exp: 6000 },
]

export const FRIENDS_SINCE = '2024-05-01T12:00:00Z'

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

function whole(value, fallback) {
  const n = Number(value)
  return value !== null && value !== '' && Number.isInteger(n) && n >= 0 ? n : fallback
}

const pageOf = (list, query, fallbackSize) => {
  const size = Math.min(whole(query.get('size'), fallbackSize), 100)
  const page = whole(query.get('page'), 0)
  return list.slice(page * size, page * size + size)
}

/** The friendships of the sample account, fresh after every reset. */
export function createSocial() {
  return {
    friends: SAMPLE_FRIENDS.map((target) => ({ target: { ...target }, createdDate: FRIENDS_SINCE })),
    received: SAMPLE_REQUESTS.map((sender, i) => ({ id: i + 1, sender: { ...sender } })),
    sent: [],
    uploads: [],
  }
}

export function socialRoutes(standin) {
  const signedIn = (headers) => standin.state.accounts.access.has(bearer(headers))
  const social = () => (standin.state.social ??= createSocial())
  const me = () => standin.state.accounts.user
  const everyone = () => [me(), ...SAMPLE_FRIENDS, ...SAMPLE_REQUESTS, ...SAMPLE_STRANGERS]
  const find = (name) => everyone().find((user) => user.username === name)
  const isFriend = (name) => social().friends.some((entry) => entry.target.username === name)
  const receivedFrom = (name) => social().received.findIndex((entry) => entry.sender.username === name)

  // Every route but presence needs the sample account's token.
  const guarded = (handler) => (ctx) => (signedIn(ctx.headers) ? handler(ctx) : { status: 401, json: { error: 'unauthorized' } })
  const missing = { status: 404, json: { error: 'no such user' } }

  return [
    ['GET', 'users/friends/my', guarded(({ query }) => ({
      json: { count: social().friends.length, content: pageOf(social().friends, query, 20) },
    }))],
    ['GET', 'events/presense', ({ rawQuery }) => {
      const names = new Set(rawList(rawQuery, 'users'))
      return { json: standin.state.presence.filter((p) => names.has(p.username)) }
    }],
    ['GET', 'users/friends/count/:name', guarded(({ params }) => {
      if (params.name === me().username) return { json: { friends: social().friends.length, requests: social().received.length } }
      const user = find(params.name)
      if (!user) return missing
      // Other users' counters are made up from their level.
      return { json: { friends: user.level, requests: user.level % 3 } }
    })],
    ['GET', 'users/friends/requests/received', guarded(({ query }) => ({ json: pageOf(social().received, query, 5) }))],
    ['PUT', 'users/friends/requests/:name', guarded(({ params }) => {
      const user = find(params.name)
      if (!user || user.username === me().username) return missing
      if (isFriend(user.username)) return { status: 409, json: { error: 'already friends' } }
      const at = receivedFrom(user.username)
      if (at >= 0) {
        const [request] = social().received.splice(at, 1)
        social().friends.push({ target: request.sender, createdDate: new Date().toISOString() })
      } else if (!social().sent.includes(user.username)) {
        social().sent.push(user.username)
      }
      return { json: {} }
    })],
    ['GET', 'users/friends/status/:name', guarded(({ params }) => {
      const name = params.name
      if (!find(name)) return missing
      if (isFriend(name)) return { json: 'friend' }
      if (social().sent.includes(name)) return { json: 'sended' }
      if (receivedFrom(name) >= 0) return { json: 'received' }
      return { json: 'none' }
    })],
    ['DELETE', 'users/friends/:name', guarded(({ params }) => {
      const at = social().friends.findIndex((entry) => entry.target.username === params.name)
      if (at < 0) return { status: 404, json: { error: 'not a friend' } }
      social().friends.splice(at, 1)
      return { json: {} }
    })],
    ['GET', 'app2/users/search/:text', guarded(({ params }) => {
      const text = params.text.toLocaleLowerCase('ru')
      const content = everyone().filter((user) => user.username !== me().username && user.username.toLocaleLowerCase('ru').includes(text))
      return { json: { content: content.slice(0, 20) } }
    })],
    ['GET', 'users/info/:name', guarded(({ params }) => {
      const user = find(params.name)
      return user ? { json: user } : missing
    })],
    // Kept as received: the part's name, file name, type and bytes.
    ['POST', 'media/a/upload/:kind', guarded((ctx) => {
      if (ctx.params.kind !== 'avatar' && ctx.params.kind !== 'banner') return { status: 404, json: { error: 'no such picture' } }
      let parts
      try {
        parts = ctx.multipart()
      } catch (error) {
        return { status: 400, json: { error: String(error?.message ?? error) } }
      }
      social().uploads.push({ kind: ctx.params.kind, parts })
      return { json: {} }
    })],
  ]
}

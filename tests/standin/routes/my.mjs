// The sample account's watch history, the titles it watched lately and its
// password change. Tests replace `state.recently` and `state.history` to shape
// the answers.

// Newest first.
export const SAMPLE_RECENTLY = [3, 1, 4, 9, 2]

// One entry half watched, a repeated title, one without a length.
export const SAMPLE_HISTORY = [
  { ID: 501, anime_id: 3, episode: { anime_id: 3, number: 5 }, translation: 'AniLibria', time: 600, duration: 1200 },
  { ID: 502, anime_id: 1, episode: { anime_id: 1, number: 12 }, translation: 'Субтитры', time: 1380, duration: 1440 },
  { ID: 503, anime_id: 3, episode: { anime_id: 3, number: 4 }, translation: 'AniLibria', time: 1200, duration: 1200 },
  { ID: 504, anime_id: 8, episode: { anime_id: 8, number: 1001 }, translation: 'Субтитры', time: 75, duration: 0 },
]

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

export function myRoutes(standin) {
  const accounts = () => standin.state.accounts
  const unauthorized = { status: 401, json: { error: 'unauthorized' } }
  const guarded = (handler) => (ctx) => (accounts().access.has(bearer(ctx.headers)) ? handler(ctx) : unauthorized)
  return [
    ['GET', 'episodes/saves/recently', guarded(({ state }) => ({ json: state.recently ?? SAMPLE_RECENTLY }))],
    ['GET', 'episodes/saves/history', guarded(({ state }) => ({ json: state.history ?? SAMPLE_HISTORY }))],
    ['POST', 'app2/users/update/password', guarded(({ body }) => {
      if (typeof body?.password !== 'string' || body.password === '') return { status: 400, json: { error: 'no password' } }
      accounts().password = body.password
      return { json: {} }
    })],
  ]
}

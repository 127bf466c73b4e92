// The title page's requests: related titles, the full episode list (one title
// has 1,100 episodes), the latest watch position, the uploads list of the
// download dialog, and the outside player's frame address with the page it
// points at.
import { catalogue } from './catalogue.mjs'
import { sampleEpisodes } from './streams.mjs'

// Related titles per title id; titles not named have none.
export const RELATED = { 1: [2, 4, 3], 3: [9, 1], 4: [1, 8], 8: [1, 4, 3, 9, 7, 11, 12] }

// Saves every run starts with: episode 3 at 754 s of title 1.
export const SAMPLE_SAVES = [{ episode: { anime_id: 1, number: 3 }, time: 754 }]

export const OUTSIDE_PLAYER_PATH = 'outside-player'
export const PWNED_FILE = 'pwned.json'

// Titles whose frame address is one the client must not load: a script that
// would write a file through the bridge, and the player page over plain http.
export function unsafeFrameAddress(animeId, mediaOrigin) {
  if (animeId === 11) return `javascript:parent.__shell&&parent.__shell.invoke("write_json",{filename:"${PWNED_FILE}",data:"1"})`
  if (animeId === 12) return `${mediaOrigin.replace(/^https:/, 'http:')}/${OUTSIDE_PLAYER_PATH}/${animeId}`
  return undefined
}
export const OUTSIDE_TRANSLATION = 'AniLibria'
export const OUTSIDE_DURATION = 1420

/** The download dialog's list: each episode's own uploads, one entry per translation and quality. */
export function uploadsList(animeId, mediaOrigin) {
  return sampleEpisodes(animeId, mediaOrigin).flatMap((e) =>
    e.translations.flatMap((t) => t.quals.map(({ quality }) => ({ episode: e.number, translation: t.title, quality }))))
}

/** The outside player's page: posts what a real one posts to the window above. */
export function outsidePlayerPage(animeId) {
  return `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>outside player ${Number(animeId)}</title></head>
<body style="margin:0;background:#000;color:#eee;font:14px sans-serif">
<p id="state">outside player ${Number(animeId)}</p>
<script>
  // Tests drive it through sendToApp; it also reports a running clock.
  window.sendToApp = (key, value) => window.parent.postMessage({ key, value }, '*')
  let time = 600
  sendToApp('kodik_player_duration_update', ${OUTSIDE_DURATION})
  sendToApp('kodik_player_current_episode', { episode: 2, translation: { title: ${JSON.stringify(OUTSIDE_TRANSLATION)} } })
  setInterval(() => sendToApp('kodik_player_time_update', ++time), 1000)
</script>
</body></html>`
}

const finite = (value) => typeof value === 'number' && Number.isFinite(value)

export function animeRoutes(standin) {
  const media = () => standin.hosts.media.origin
  const titleOf = (id) => catalogue(media()).find((a) => a.id === Number(id))
  return [
    ['GET', 'anime/also/:id', ({ params }) => ({ json: (RELATED[Number(params.id)] ?? []).map((next_id) => ({ next_id })) })],
    ['GET', 'episodes/anime/:id', ({ params }) => ({ json: sampleEpisodes(params.id, media()) })],
    // The latest position: what the players reported this run, else the sample.
    ['GET', 'episodes/saves/anime/:id', ({ params, query, state }) => {
      const id = Number(params.id)
      const reported = (state.saves ?? [])
        .filter((s) => s && Number(s.anime_id) === id && finite(s.number) && finite(s.time))
        .map((s) => ({ episode: { anime_id: id, number: s.number }, translation: s.translation, time: s.time, duration: s.duration }))
        .reverse()
      const all = [...reported, ...SAMPLE_SAVES.filter((s) => s.episode.anime_id === id)]
      const size = Math.max(0, Number(query.get('size') ?? 20) || 0)
      return { json: all.slice(0, size) }
    }],
    ['GET', 'kodik/velmora/list/:id', ({ params }) => ({ json: uploadsList(params.id, media()) })],
    // A text body, as the platform sends it.
    ['GET', 'videos/kodiklink/:id', ({ params }) => {
      const id = Number(params.id)
      if (!titleOf(id)) return { status: 404, json: { error: 'no such title' } }
      const address = unsafeFrameAddress(id, media()) ?? `${media()}/${OUTSIDE_PLAYER_PATH}/${id}`
      return { text: address }
    }],
    // The outside player's page itself, on a host that is not the app's.
    ['GET', `${OUTSIDE_PLAYER_PATH}/:id`, ({ params }) => {
      if (!/^\d{1,9}$/.test(params.id)) return { status: 404, text: 'no such player' }
      return { text: outsidePlayerPage(params.id), headers: { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' } }
    }, { hosts: ['media'] }],
  ]
}

// A small sample catalogue and the home page's lists drawn from it.

// Posters are served by the media host under these paths.
export const posterPath = (id) => `/posters/${id}.png`
export const widePosterPath = (id) => `/posters/${id}-wide.png`

const TITLES = [
  { id: 1, russian: 'Стальной алхимик: Братство', score: 9.1, rating: 'r', status: 'released', kind: 'tv', episodes: 64, uhd: true, qhd: true, season: 'spring_2009', genres: ['Экшен', 'Приключения'] },
  { id: 2, russian: 'Врата Штейна', score: 9.07, rating: 'pg_13', status: 'released', kind: 'tv', episodes: 24, qhd: true, season: 'spring_2011', genres: ['Фантастика', 'Триллер'] },
  { id: 3, russian: 'Магическая битва', score: 8.47, rating: 'r', status: 'ongoing', kind: 'tv', episodes: 24, uhd: true, season: 'fall_2023', genres: ['Экшен', 'Сверхъестественное'] },
  { id: 4, russian: 'Провожающая в последний путь Фрирен', score: 9.3, rating: 'pg_13', status: 'ongoing', kind: 'tv', episodes: 28, uhd: true, qhd: true, season: 'fall_2023', genres: ['Приключения', 'Фэнтези'] },
  { id: 5, russian: 'Поднятие уровня в одиночку', score: 8.2, rating: 'r', status: 'ongoing', kind: 'tv', episodes: 12, qhd: true, season: 'winter_2024', genres: ['Экшен', 'Фэнтези'], wide: true },
  { id: 6, russian: 'Твоё имя', score: 8.85, rating: 'pg_13', status: 'released', kind: 'movie', episodes: 1, uhd: true, season: 'summer_2016', genres: ['Драма', 'Романтика'] },
  { id: 7, russian: 'Атака титанов', score: 8.55, rating: 'r_plus', status: 'released', kind: 'tv', episodes: 25, qhd: true, season: 'spring_2013', genres: ['Экшен', 'Драма'], banned: true },
  { id: 8, russian: 'Ван-Пис', score: 8.7, rating: 'pg_13', status: 'ongoing', kind: 'tv', episodes: 1100, season: 'fall_1999', genres: ['Приключения', 'Комедия'] },
  { id: 9, russian: 'Клинок, рассекающий демонов', score: 7.4, rating: 'r', status: 'ongoing', kind: 'tv', episodes: 11, uhd: true, season: 'spring_2024', genres: ['Экшен'], wide: true },
  { id: 10, russian: 'Моя геройская академия', score: 7.9, rating: 'pg_13', status: 'ongoing', kind: 'tv', episodes: 25, season: 'spring_2024', genres: ['Экшен', 'Школа'] },
  { id: 11, russian: 'Человек-бензопила', score: 0, rating: 'rx', status: 'anons', kind: 'movie', episodes: 1, season: 'fall_2025', genres: ['Экшен', 'Ужасы'] },
  { id: 12, russian: 'Сказание о Мальчике', score: 0, rating: 'none', status: 'released', kind: 'ova', episodes: 2, season: 'winter_2020', genres: ['Повседневность'] },
]

/** The catalogue as the API sends it, posters on the given media origin. */
export function catalogue(mediaOrigin) {
  return TITLES.map((t) => ({
    id: t.id,
    titles: { russian: t.russian },
    poster: mediaOrigin + posterPath(t.id),
    horizontal_poster: t.wide ? mediaOrigin + widePosterPath(t.id) : '',
    uhd: Boolean(t.uhd),
    qhd: Boolean(t.qhd),
    score: t.score,
    rating: t.rating,
    status: t.status,
    kind: t.kind,
    episodes: t.episodes,
    banned: Boolean(t.banned),
    genres: t.genres.map((name) => ({ name })),
    season: t.season,
    description: `[b]${t.russian}[/b]: описание для проверки.`,
  }))
}

/**
 * A list query value sent with literal commas: split the raw text at ","
 * first, decode each piece after, so an encoded comma stays in its piece.
 */
export function rawList(rawQuery, name) {
  const pair = rawQuery.split('&').find((p) => p.startsWith(name + '='))
  if (!pair) return []
  return pair
    .slice(name.length + 1)
    .split(',')
    .filter(Boolean)
    .map((piece) => {
      try {
        return decodeURIComponent(piece.replaceAll('+', ' '))
      } catch {
        return piece
      }
    })
}

export const POPULAR_IDS = [4, 3, 5, 1, 9, 2, 8]

function numberOr(value, fallback) {
  if (value === null || value === '') return fallback
  const n = Number(value)
  return Number.isFinite(n) ? n : fallback
}

/** anime/filter: every given condition must hold; then one page of `size`. */
export function filterCatalogue(list, query) {
  const genres = (query.get('genres') ?? '').split(',').filter(Boolean)
  const scoreStart = numberOr(query.get('score_start'), -Infinity)
  const scoreEnd = numberOr(query.get('score_end'), Infinity)
  const episodesStart = numberOr(query.get('episodes_start'), -Infinity)
  const episodesEnd = numberOr(query.get('episodes_end'), Infinity)
  const status = query.get('status')
  const kind = query.get('kind')
  const picked = list.filter(
    (a) =>
      (query.get('uhd') !== 'true' || a.uhd) &&
      (query.get('qhd') !== 'true' || a.qhd) &&
      a.score >= scoreStart &&
      a.score <= scoreEnd &&
      a.episodes >= episodesStart &&
      a.episodes <= episodesEnd &&
      (!status || a.status === status) &&
      (!kind || a.kind === kind) &&
      genres.every((g) => a.genres.some((x) => x.name === g)),
  )
  const size = Math.max(0, numberOr(query.get('size'), 15))
  const page = Math.max(0, numberOr(query.get('page'), 0))
  return picked.slice(page * size, page * size + size)
}

export function catalogueRoutes(standin) {
  const list = () => catalogue(standin.hosts.media.origin)
  return [
    ['GET', 'episodes/saves/popular', () => ({ json: POPULAR_IDS })],
    ['GET', 'anime/ids', ({ rawQuery }) => {
      const all = list()
      const ids = rawList(rawQuery, 'ids').map(Number)
      return { json: ids.map((id) => all.find((a) => a.id === id)).filter(Boolean) }
    }],
    ['GET', 'anime/filter', ({ query }) => ({ json: filterCatalogue(list(), query) })],
  ]
}

// The catalogue filter's fixed choice groups and the rules that turn the
// chosen entries into one "anime/filter" query.

export type FilterType = 'genre' | 'episodes' | 'status' | 'rating' | 'kind' | 'uhd'

/** One choice: a genre sends its label; the others a value or a range. */
export interface FilterEntry {
  ru: string
  type: FilterType
  q?: string
  start?: number
  end?: number
}

const GENRE_LABELS = [
  'Комедия', 'Фэнтези', 'Детское', 'Экшен', 'Приключения', 'Фантастика', 'Драма', 'Сёнен', 'Романтика', 'Школа',
  'Повседневность', 'Музыка', 'Исторический', 'Сверхъестественное', 'Меха', 'Сэйнэн', 'Детектив', 'Спорт', 'Этти',
  'Пародия', 'Супер сила', 'Военное', 'Безумие', 'Боевые искусства', 'Сёдзё', 'Космос', 'Ужасы', 'Гарем',
  'Психологическое', 'Игры', 'Триллер', 'Полиция', 'Самураи', 'Демоны', 'Гурман', 'Вампиры', 'Антропоморфизм',
  'Работа', 'Сёнен-ай', 'Дзёсей', 'Машины', 'Авангард', 'Сёдзё-ай', 'Исэкай', 'Тайна', 'Взрослые персонажи',
  'Образовательное', 'Мифология', 'Реинкарнация', 'Махо-сёдзё', 'Гэг-юмор', 'Идолы (Жен.)', 'Командный спорт',
  'Гонки', 'Видеоигры', 'Жестокость', 'Питомцы', 'Иясикэй', 'Исполнительское искусство', 'Удостоено наград',
  'Путешествие во времени', 'Городское фэнтези', 'Идолы (Муж.)', 'Медицина', 'Стратегические игры',
  'Забота о детях', 'Организованная преступность', 'Любовный многоугольник', 'Романтический подтекст',
  'Кроссдрессинг', 'Игра с высокими ставками', 'Выживание', 'Злодейка', 'Спортивные единоборства',
  'Культура отаку', 'Хулиганы', 'Шоу-бизнес', 'Изобразительное искусство',
]

export const GENRE_FILTERS: FilterEntry[] = GENRE_LABELS.map((ru) => ({ ru, type: 'genre' }))

/** Genres shown before the list is expanded. */
export const GENRES_FOLDED = 10

export const EPISODE_COUNT_FILTERS: FilterEntry[] = [
  { ru: '1-13', type: 'episodes', start: 1, end: 13 },
  { ru: '14-26', type: 'episodes', start: 14, end: 26 },
  { ru: '27-60', type: 'episodes', start: 27, end: 60 },
  { ru: '61-110', type: 'episodes', start: 61, end: 110 },
  { ru: '111+', type: 'episodes', start: 111, end: 3333 },
]

export const STATUS_FILTERS: FilterEntry[] = [
  { ru: 'Вышел', type: 'status', q: 'released' },
  { ru: 'Анонс', type: 'status', q: 'anons' },
  { ru: 'Выходит (онгоинг)', type: 'status', q: 'ongoing' },
]

export const SCORE_FILTERS: FilterEntry[] = [
  { ru: '1-5', type: 'rating', start: 1, end: 5 },
  { ru: '6+', type: 'rating', start: 6, end: 10 },
  { ru: '7+', type: 'rating', start: 7, end: 10 },
  { ru: '8+', type: 'rating', start: 8, end: 10 },
  { ru: '9+', type: 'rating', start: 9, end: 10 },
]

export const KIND_FILTERS: FilterEntry[] = [
  { ru: 'Сериал', type: 'kind', q: 'tv' },
  { ru: 'Фильм', type: 'kind', q: 'movie' },
  { ru: 'ONA', type: 'kind', q: 'ona' },
  { ru: 'OVA', type: 'kind', q: 'ova' },
  { ru: 'Special', type: 'kind', q: 'special' },
  { ru: 'Сериал (Special)', type: 'kind', q: 'tv_special' },
]

export const UHD_FILTER: FilterEntry[] = [{ ru: 'Есть 4К', type: 'uhd', q: 'uhd' }]

/** The groups in the order the filter shows them. */
export const FILTER_GROUPS: { title: string; entries: FilterEntry[] }[] = [
  { title: 'Жанры', entries: GENRE_FILTERS },
  { title: 'Серии', entries: EPISODE_COUNT_FILTERS },
  { title: 'Статус', entries: STATUS_FILTERS },
  { title: 'Оценка', entries: SCORE_FILTERS },
  { title: 'Тип', entries: KIND_FILTERS },
  { title: 'Остальное', entries: UHD_FILTER },
]

const same = (a: FilterEntry, b: FilterEntry) => a.type === b.type && a.ru === b.ru

export function isChosen(query: readonly FilterEntry[], entry: FilterEntry): boolean {
  return query.some((chosen) => same(chosen, entry))
}

/**
 * A genre is added or removed on its own; in any other group the entry
 * replaces the group's choice and goes last, or clears it when it was chosen.
 */
export function toggleFilter(query: readonly FilterEntry[], entry: FilterEntry): FilterEntry[] {
  if (entry.type === 'genre') {
    return isChosen(query, entry) ? query.filter((chosen) => !same(chosen, entry)) : [...query, entry]
  }
  const rest = query.filter((chosen) => chosen.type !== entry.type)
  return isChosen(query, entry) ? rest : [...rest, entry]
}

/** The form-encoded query of "anime/filter", keys in the platform's order. */
export function buildFilterQuery(query: readonly FilterEntry[], page: number): string {
  const params = new URLSearchParams()
  params.append('page', String(page))
  params.append('size', '15')
  const genres = query.filter((entry) => entry.type === 'genre').map((entry) => entry.ru)
  if (genres.length > 0) params.append('genres', genres.join(','))
  const pick = (type: FilterType) => query.find((entry) => entry.type === type)
  const range = (type: FilterType, key: string) => {
    const entry = pick(type)
    if (!entry) return
    params.append(`${key}_start`, String(entry.start))
    params.append(`${key}_end`, String(entry.end))
  }
  range('episodes', 'episodes')
  range('rating', 'score')
  const status = pick('status')
  if (status) params.append('status', String(status.q))
  const kind = pick('kind')
  if (kind) params.append('kind', String(kind.q))
  if (pick('uhd')) params.append('uhd', 'true')
  return params.toString()
}

/**
 * The last run of ASCII digits as a number, or undefined when there is none
 * (or it is too long to name a title exactly).
 */
export function lastNumberIn(text: string): number | undefined {
  const runs = text.match(/[0-9]+/g)
  if (!runs) return undefined
  const value = Number(runs[runs.length - 1])
  return Number.isSafeInteger(value) ? value : undefined
}

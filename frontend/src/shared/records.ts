// Shapes of the records the front end takes from cache files and answers.
// Files are edited by hand or left by older versions and answers come from
// any server: a list keeps only the entries of the expected shape, so one
// `null` or stray value never reaches a page that reads its fields.
import type {
  Anime,
  DownloadedEpisode,
  DownloadTask,
  Episode,
  EpisodeSave,
  Folder,
  FragRecord,
  RecentSearch,
  User,
  VideoSource,
} from './types'

export type Shape<T> = (value: unknown) => value is T

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
export const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
export const isText = (value: unknown): value is string => typeof value === 'string'

const optionalText = (value: unknown) => value === undefined || isText(value)

/** The entries of a list that have the shape; anything but a list counts as empty. */
export function listOf<T>(value: unknown, shape: Shape<T>): T[] {
  return Array.isArray(value) ? value.filter(shape) : []
}

/** `listOf` for an answer, where anything but a list is a failed request. */
export function answerListOf<T>(value: unknown, shape: Shape<T>, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`${what}: list expected`)
  return value.filter(shape)
}

// Pages use the id as a number and show `titles.russian` as text.
export const isAnime: Shape<Anime> = (value): value is Anime =>
  isRecord(value) &&
  Number.isInteger(value.id) &&
  (value.titles === undefined || (isRecord(value.titles) && optionalText(value.titles.russian)))

/** A title id in a list of ids ("episodes/saves/..."); the server sends numbers, older ones texts. */
export const isAnimeId = (value: unknown): value is number | string =>
  Number.isInteger(value) || (isText(value) && value !== '')

/** A text or a number as shown to the user; any other value shows nothing rather than code text. */
export const shownText = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : ''

export const isUser: Shape<User> = (value): value is User =>
  isRecord(value) && isText(value.id) && isText(value.username)

export const isFolder: Shape<Folder> = (value): value is Folder => isRecord(value) && isText(value.title)

export const isEpisodeSave: Shape<EpisodeSave> = (value): value is EpisodeSave =>
  isRecord(value) && isRecord(value.episode)

export const isEpisode: Shape<Episode> = (value): value is Episode =>
  isRecord(value) && isNumber(value.number) && (value.translations === undefined || Array.isArray(value.translations))

export const isDownloadTask: Shape<DownloadTask> = (value): value is DownloadTask =>
  isRecord(value) &&
  isText(value.title) &&
  isText(value.src) &&
  isNumber(value.anime_id) &&
  isNumber(value.episode) &&
  isText(value.translation) &&
  isNumber(value.quality) &&
  isNumber(value.fragsDone) &&
  isNumber(value.fragsAll)

export const isDownloadedEpisode: Shape<DownloadedEpisode> = (value): value is DownloadedEpisode =>
  isRecord(value) &&
  isNumber(value.anime_id) &&
  isNumber(value.episode) &&
  isText(value.translation) &&
  isNumber(value.quality) &&
  optionalText(value.title)

export const isFragRecord: Shape<FragRecord> = (value): value is FragRecord =>
  isRecord(value) && isText(value.server) && isText(value.local) && isText(value.epTitle)

export const isVideoSource: Shape<VideoSource> = (value): value is VideoSource =>
  isRecord(value) && isNumber(value.quality) && isText(value.src)

export const isRecentSearch: Shape<RecentSearch> = (value): value is RecentSearch =>
  isRecord(value) && isNumber(value.anime_id) && isText(value.title) && isText(value.pic)

// The player's rules as plain functions: stream library settings and error
// policy, episode and translation choice, the end-of-episode rule, clamps,
// keys, the fade, skip filtering and the texts the player sends out.
import hlsWorkerPath from 'hls.js/dist/hls.worker.js?url'
import type { Anime, Episode, SkipMoment, TranslationEntry, VideoSource, WatchSave } from '../../shared/types'
import { findNextEpisode } from '../../shared/helpers'
import { compareTranslations, MIN_SOURCE_LENGTH } from './sources'

export const DEFAULT_VOLUME = 75
export const START_DURATION = 3599
export const PROGRESS_PERIOD_MS = 14_100
export const FADE_PERIOD_MS = 10
export const FADE_FULL = 10
export const FADE_STEP = 0.04
/** Only an episode longer than this moves on to the next at its end. */
export const NEXT_EPISODE_MIN_DURATION = 100
export const KEY_SEEK_SECONDS = 10
export const KEY_VOLUME_STEP = 5
export const MUTE_RESTORE_VOLUME = 75

export const MESSAGES = {
  loading: 'Загрузка...',
  notFoundTry: 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.',
  notFoundChange: 'Видеоматериал не найден. Смените серию или озвучку.',
  onlyAuth: 'Видеоматериал доступен только для зарегистрированных пользователей.',
  network: 'Произошла ошибка сети.',
  media: 'Произошла ошибка загрузки.',
} as const

export const ONLY_AUTH = 'only_auth'

/**
 * hls.js settings of every stream the player starts; the others stay at the library's defaults.
 * The module build of hls.js makes its worker only from `workerPath`: without it, transmuxing runs on
 * the page's thread. The worker file is one of the embedded files.
 */
export function hlsConfig(save: WatchSave | undefined) {
  return {
    debug: false,
    startPosition: save ? Math.round(save.time) : 0,
    autoStartLoad: true,
    capLevelToPlayerSize: false,
    enableWorker: true,
    workerPath: hlsWorkerPath,
    startFragPrefetch: true,
    maxBufferLength: 30,
    maxMaxBufferLength: 60,
    maxBufferSize: 60_000_000,
    maxBufferHole: 0.5,
    backBufferLength: 60,
    lowLatencyMode: true,
    progressive: true,
  }
}

export type HlsErrorAction =
  | { kind: 'message'; message: string; recoverMedia: boolean }
  | { kind: 'destroy' }
  | { kind: 'clear-buffer' }
  | { kind: 'log' }

export interface HlsErrorData {
  fatal?: boolean
  type?: string
  details?: string
}

export type StreamFailure = 'network' | 'media' | 'unplayable'

// Answers that are no playable stream at all, whatever the host does next.
const UNPLAYABLE_DETAILS = new Set(['manifestParsingError', 'levelEmptyError', 'levelParsingError', 'manifestIncompatibleCodecsError'])

/** The kind of failure an error of the stream library tells, or undefined for one that tells none. */
export function failureOf(data: HlsErrorData | undefined): StreamFailure | undefined {
  if (data?.details && UNPLAYABLE_DETAILS.has(data.details)) return 'unplayable'
  if (data?.type === 'networkError') return 'network'
  if (data?.type === 'mediaError' && data.fatal) return 'media'
  return undefined
}

export const FAILURE_MESSAGES: Record<StreamFailure, string> = {
  network: MESSAGES.network,
  media: MESSAGES.media,
  unplayable: MESSAGES.notFoundTry,
}

/** The stream library's error policy: what the player does with one error. */
export function hlsErrorAction(data: HlsErrorData): HlsErrorAction {
  if (data.fatal) {
    // The library files a playlist it cannot read under network errors; no host answer will mend it.
    if (failureOf(data) === 'unplayable') return { kind: 'message', message: MESSAGES.notFoundTry, recoverMedia: false }
    if (data.type === 'networkError') return { kind: 'message', message: MESSAGES.network, recoverMedia: false }
    if (data.type === 'mediaError') return { kind: 'message', message: MESSAGES.media, recoverMedia: true }
    return { kind: 'destroy' }
  }
  if (data.details === 'bufferFullError') return { kind: 'clear-buffer' }
  return { kind: 'log' }
}

/** A start this close to the end (or past it) would end the episode before anything plays. */
export const START_END_MARGIN_S = 5

/** Where a stream of `length` seconds starts when `wanted` is asked for: at 0 when that is at or near its end. */
export function startPositionFor(wanted: number, length: number): number {
  if (!Number.isFinite(wanted) || wanted <= 0) return 0
  if (!Number.isFinite(length) || length <= 0) return wanted
  return wanted >= length - START_END_MARGIN_S ? 0 : wanted
}

/** A seek within this much of the end ends the episode: the engine would rather restart at 0. */
export const SEEK_END_MARGIN_S = 1

/** The seek target ends the episode: it lies at the known length's end, within the margin. */
export function seekEndsEpisode(target: number, length: number): boolean {
  return Number.isFinite(length) && length > 0 && target >= length - SEEK_END_MARGIN_S
}

/** How long a started stream may go without playing and without a new loading step before it counts as dead. */
export const START_LIMIT_MS = 20_000

/**
 * Watches a start that may never play: due once nothing played and no new loading step came for
 * `limitMs`. The steps are few (list, level, first fragment), so a stream that loops on errors ends.
 */
export class StartWatch {
  #deadline: number
  #settled = false
  readonly #limitMs: number
  readonly #steps = new Set<string>()

  constructor(now: number, limitMs: number = START_LIMIT_MS) {
    this.#limitMs = limitMs
    this.#deadline = now + limitMs
  }

  /** A loading step reached; each counts once. */
  step(name: string, now: number) {
    if (this.#settled || this.#steps.has(name)) return
    this.#steps.add(name)
    this.#deadline = now + this.#limitMs
  }

  /** Data arrived or an error's own message was shown: nothing more to watch. */
  settle() {
    this.#settled = true
  }

  due(now: number): boolean {
    return !this.#settled && now >= this.#deadline
  }
}

/** The message of a start that never played, by the last error the stream library reported. */
export function deadStartMessage(lastError: HlsErrorData | undefined): string {
  const failure = failureOf(lastError)
  return failure === 'network' || failure === 'unplayable' ? FAILURE_MESSAGES[failure] : MESSAGES.media
}

/** Playback may stand still this long after the host failed before the viewer is told. */
export const STALL_NOTICE_MS = 3_000
/** A stuck stream asks its host again at most this often. */
export const STALL_RETRY_MS = 3_000
/** A stuck stream whose library has gone quiet this long is asked again even without a fatal error. */
export const STALL_IDLE_MS = 10_000
const PROGRESS_EPSILON_S = 0.01

export interface StallVerdict {
  /** The message to keep shown while stuck, or undefined when not stuck. */
  message: string | undefined
  /** Load again from the current place now. */
  retry: boolean
}

/**
 * Watches a playing stream for standing still because its host fails: stuck once the viewer wants it
 * to play, it has not moved for `STALL_NOTICE_MS` and a failure stands (a network failure until a
 * fragment loads again, a media failure until it moves, an unplayable stream for good). A network
 * failure is loaded again from the place once the library stopped (a fatal error) or went quiet, so
 * the stream plays on when the host is back; an unplayable stream is never retried.
 */
export class StallWatch {
  #time = Number.NaN
  #progressAt: number
  #activityAt: number
  #retryAt = Number.NEGATIVE_INFINITY
  #failure: StreamFailure | undefined
  #stopped = false

  constructor(now: number) {
    this.#progressAt = this.#activityAt = now
  }

  /** The library asks for a fragment. */
  loading(now: number) {
    this.#activityAt = now
  }

  /** A fragment arrived: the host answers again. */
  loaded(now: number) {
    this.#activityAt = now
    this.#stopped = false
    if (this.#failure === 'network') this.#failure = undefined
  }

  failed(data: HlsErrorData, now: number) {
    this.#activityAt = now
    const failure = failureOf(data)
    if (!failure) return
    if (this.#failure !== 'unplayable') this.#failure = failure
    if (data.fatal) this.#stopped = true
  }

  /**
   * One look at the video: its position, whether the viewer wants it playing (not paused, not ended)
   * and whether it has data to play at its place (not seeking).
   */
  observe(time: number, wanted: boolean, ready: boolean, now: number): StallVerdict {
    const moved = Number.isFinite(this.#time) && Math.abs(time - this.#time) > PROGRESS_EPSILON_S
    this.#time = time
    if (!wanted || (ready && moved)) {
      this.#progressAt = now
      if (wanted && this.#failure === 'media') this.#failure = undefined
      return { message: undefined, retry: false }
    }
    if (this.#failure === undefined || now - this.#progressAt < STALL_NOTICE_MS) return { message: undefined, retry: false }
    const message = FAILURE_MESSAGES[this.#failure]
    const quiet = this.#stopped || now - this.#activityAt >= STALL_IDLE_MS
    if (this.#failure !== 'network' || !quiet || now - this.#retryAt < STALL_RETRY_MS) return { message, retry: false }
    this.#retryAt = this.#activityAt = now
    this.#stopped = false
    return { message, retry: true }
  }
}

/** The episode a page starts with: the saved one of this anime when listed, else the first. */
export function chooseEpisode(episodes: readonly Episode[], animeId: number, save: WatchSave | undefined): Episode | undefined {
  if (save && Number(save.animeId) === Number(animeId)) {
    const saved = episodes.find((e) => e.number === save.episode && Number(e.anime_id) === Number(save.animeId))
    if (saved) return saved
  }
  return episodes[0]
}

/** The preferred title when the episode offers it, else the translation with the most own uploads. */
export function chooseTranslation(episode: Episode, preferred: string): TranslationEntry | undefined {
  const sorted = [...(Array.isArray(episode.translations) ? episode.translations : [])].sort(compareTranslations)
  return sorted.find((t) => t.title === preferred) ?? sorted[0]
}

/** The save applies to the episode with its number of the anime with its id. */
export function saveFor(save: WatchSave | undefined, anime: Anime | undefined, episode: Episode | undefined): WatchSave | undefined {
  if (!save || !anime || !episode) return undefined
  return Number(save.animeId) === Number(anime.id) && save.episode === episode.number ? save : undefined
}

const addressLength = (source: VideoSource | undefined) => (typeof source?.src === 'string' ? source.src.length : 0)

/** The source a list starts with: the first, unless its address is too short to be one. */
export function chooseSource(sorted: readonly VideoSource[]): VideoSource | undefined {
  if (sorted.length === 0) return undefined
  if (addressLength(sorted[0]) > MIN_SOURCE_LENGTH) return sorted[0]
  return sorted.find((s) => addressLength(s) > MIN_SOURCE_LENGTH)
}

const hasOwnUploads = (t: TranslationEntry) => Array.isArray(t?.quals) && t.quals.length > 0

/**
 * What the no-material question offers: the first translation of the episode's own order with own
 * uploads that is not among `failed` (the current one and those that already came back empty), so
 * accepting never runs the same gathering again; Kodik when the episode has no own uploads at all;
 * nothing when every one with own uploads failed.
 */
export function noMaterialOffer(
  episode: Episode | undefined,
  failed: ReadonlySet<string> = new Set(),
): { kind: 'translation'; translation: TranslationEntry } | { kind: 'kodik' } | { kind: 'none' } {
  const own = (Array.isArray(episode?.translations) ? episode.translations : []).filter(hasOwnUploads)
  if (own.length === 0) return { kind: 'kodik' }
  const translation = own.find((t) => !failed.has(t.title))
  return translation ? { kind: 'translation', translation } : { kind: 'none' }
}

/** The translation offered when nothing plays, under the rule of `noMaterialOffer`. */
export function alternativeTranslation(episode: Episode | undefined, failed?: ReadonlySet<string>): TranslationEntry | undefined {
  const offer = noMaterialOffer(episode, failed)
  return offer.kind === 'translation' ? offer.translation : undefined
}

export function noMaterialQuestion(alternative: TranslationEntry | undefined): string {
  return alternative
    ? `Видеоматериал не найден. Переключить озвучку на ${alternative.title}?`
    : 'Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?'
}

/** At the end of a video: the next episode in the same translation, or none. */
export function nextAtEnd(
  time: number,
  duration: number,
  episode: Episode | undefined,
  episodes: readonly Episode[],
  translationTitle: string,
): Episode | undefined {
  if (time === 0 || time < duration || !(duration > NEXT_EPISODE_MIN_DURATION)) return undefined
  return findNextEpisode(episode, episodes, translationTitle)
}

/** A seek target in whole seconds within the video, or undefined for a value that is no finite number. */
export function seekTarget(t: unknown, duration: number): number | undefined {
  if (typeof t !== 'number' || !Number.isFinite(t)) return undefined
  const upper = Number.isFinite(duration) && duration > 0 ? duration : 0
  return Math.min(Math.max(Math.round(t), 0), upper)
}

/** A volume 0 to 100, or undefined for a value that is no finite number. */
export function volumeValue(v: unknown): number | undefined {
  if (typeof v !== 'number' || !Number.isFinite(v)) return undefined
  return Math.min(Math.max(v, 0), 100)
}

/** The stored volume; missing or not a finite number counts as 75. */
export function storedVolume(): number {
  let text: string | null = null
  try {
    text = localStorage.getItem('volume')
  } catch {
    return DEFAULT_VOLUME
  }
  if (text === null || text.trim() === '') return DEFAULT_VOLUME
  return volumeValue(Number(text)) ?? DEFAULT_VOLUME
}

export type KeyAction =
  | { kind: 'fullscreen' }
  | { kind: 'play' }
  | { kind: 'seek'; by: number }
  | { kind: 'volume'; to: (current: number) => number }

/** What a released key does; undefined for keys the player ignores. */
export function keyAction(key: string, fullscreen: boolean): KeyAction | undefined {
  switch (key.toLowerCase()) {
    case 'f':
    case 'а':
      return { kind: 'fullscreen' }
    case 'escape':
      return fullscreen ? { kind: 'fullscreen' } : undefined
    case ' ':
      return { kind: 'play' }
    case 'arrowleft':
      return { kind: 'seek', by: -KEY_SEEK_SECONDS }
    case 'arrowright':
      return { kind: 'seek', by: KEY_SEEK_SECONDS }
    case 'arrowup':
      return { kind: 'volume', to: (v) => v + KEY_VOLUME_STEP }
    case 'arrowdown':
      return { kind: 'volume', to: (v) => v - KEY_VOLUME_STEP }
    case 'm':
      return { kind: 'volume', to: () => 0 }
    default:
      return undefined
  }
}

/** Escape counts as a handled key only while it does something. */
export function isPlayerKey(key: string, fullscreen: boolean): boolean {
  return keyAction(key, fullscreen) !== undefined
}

/**
 * One step of the fade: down while playing by the time that passed (0.04 per 10 ms, so 10 to 0 in
 * 2.5 s at any timer rate), held full while paused.
 */
export function nextFade(value: number, playing: boolean, elapsedMs: number = FADE_PERIOD_MS): number {
  if (!playing) return FADE_FULL
  const elapsed = Number.isFinite(elapsedMs) && elapsedMs > 0 ? elapsedMs : 0
  return value > 0 ? value - (FADE_STEP * elapsed) / FADE_PERIOD_MS : value
}

/** The opacity the display shows for a fade value. */
export const fadeOpacity = (value: number) => Math.min(Math.max(value, 0), 1)
export const fadeHidden = (value: number) => value <= 0

export function skipsCategory(): 'none' | 'verified' | 'all' {
  let stored = ''
  try {
    stored = localStorage.getItem('skips_category') ?? ''
  } catch {
    stored = ''
  }
  if (stored.length <= 1) return 'verified'
  if (stored === 'none' || stored === 'verified') return stored
  return 'all'
}

export function filterSkips(moments: unknown, translationTitle: string, category: 'none' | 'verified' | 'all'): SkipMoment[] {
  if (!Array.isArray(moments)) return []
  const own = moments.filter(
    (m): m is SkipMoment => typeof m === 'object' && m !== null && (m as SkipMoment).translation === translationTitle,
  )
  if (category === 'none') return []
  if (category === 'verified') return own.filter((m) => m.moderated === true)
  return own
}

const russianTitle = (anime: Anime | undefined) => (typeof anime?.titles?.russian === 'string' ? anime.titles.russian : '')

export function presenceTexts(anime: Anime, episode: Episode, translationTitle: string): { details: string; state: string } {
  const title = Array.from(russianTitle(anime)).slice(0, 32).join('')
  return {
    details: 'Смотрит ' + title + (anime.uhd ? ' в 4К' : ''),
    state: `${episode.number} серия (${translationTitle})`,
  }
}

export function watchSaveBody(anime: Anime, episode: Episode, translationTitle: string, time: number, duration: number) {
  return {
    anime_id: anime.id,
    number: episode.number,
    translation: translationTitle,
    time: Math.round(time),
    duration: Math.round(duration),
  }
}

export function watchDataMessage(anime: Anime, episode: Episode, translationTitle: string, time: number): string {
  const title = russianTitle(anime)
  return JSON.stringify({
    key: 'send_watch_data',
    value: {
      anime_id: anime.id,
      episode: episode.number,
      translation: translationTitle,
      time: Math.round(time),
      agent: 'Desktop App',
      anime_title: title || '???',
    },
  })
}

/** The four lines the time display copies. */
export function shareText(timeText: string, durationText: string, anime: Anime | undefined, episode: Episode | undefined): string {
  return [
    `Момент: ${timeText} / ${durationText}`,
    'Аниме: ' + russianTitle(anime),
    'Эпизод: ' + String(episode?.number ?? ''),
    'Смотри на velmora',
  ].join('\n')
}

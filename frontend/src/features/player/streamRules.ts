// The rules of one stream: the stream library's settings and error policy,
// where a start and a seek land, the watches of a start that never plays and
// of a stream that stands still, and the clamps of the controls.
import hlsWorkerPath from 'hls.js/dist/hls.worker.js?url'
import type { WatchSave } from '../../shared/types'
import { MESSAGES } from './messages'

export const DEFAULT_VOLUME = 75
export const START_DURATION = 3599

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

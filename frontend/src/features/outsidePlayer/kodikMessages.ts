// What the outside player tells the page through window messages. Values are
// checked: positions are finite numbers, a translation title is text.

export interface KodikState {
  time: number
  duration: number
  episode: number
  translation: string
}

export const INITIAL_KODIK_STATE: KodikState = { time: 0, duration: 0, episode: 1, translation: 'Русский' }

// A numeric text counts, as the value "as a number" does.
function seconds(value: unknown): number | undefined {
  if (typeof value !== 'number' && typeof value !== 'string') return undefined
  if (typeof value === 'string' && value.trim() === '') return undefined
  const n = Number(value)
  return Number.isFinite(n) && n >= 0 ? n : undefined
}

/** The state after one message; the same state object when the message changes nothing. */
export function reduceKodikMessage(state: KodikState, data: unknown): KodikState {
  if (data === null || typeof data !== 'object') return state
  const { key, value } = data as { key?: unknown; value?: unknown }
  switch (key) {
    case 'kodik_player_time_update': {
      const time = seconds(value)
      return time === undefined ? state : { ...state, time }
    }
    case 'kodik_player_duration_update': {
      const duration = seconds(value)
      return duration === undefined ? state : { ...state, duration }
    }
    case 'kodik_player_current_episode': {
      if (value === null || typeof value !== 'object') return state
      const { episode, translation } = value as { episode?: unknown; translation?: unknown }
      const number = seconds(episode)
      if (number === undefined) return state
      const title = (translation as { title?: unknown } | null | undefined)?.title
      return typeof title === 'string' ? { ...state, episode: number, translation: title } : { ...state, episode: number }
    }
    default:
      return state
  }
}

/** A frame is given only an https address; anything else would run in, or downgrade, the page. */
export function safeFrameAddress(data: unknown): string | undefined {
  if (typeof data !== 'string') return undefined
  const text = data.trim()
  try {
    return new URL(text).protocol === 'https:' ? text : undefined
  } catch {
    return undefined
  }
}

export interface ProgressReport {
  anime_id: number
  number: number
  translation: string
  time: number
  duration: number
}

/** The progress report of this state, or none while nothing has played. */
export function progressReport(animeId: number | undefined, state: KodikState): ProgressReport | undefined {
  if (!(state.time > 0)) return undefined
  return {
    anime_id: Number(animeId) || 0,
    number: state.episode,
    translation: state.translation,
    time: Math.round(state.time),
    duration: Math.round(state.duration),
  }
}

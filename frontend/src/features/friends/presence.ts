import { formatDuration } from '../../shared/helpers'
import { shownText } from '../../shared/records'
import type { PresenceEvent } from '../../shared/types'

/** An event younger than this means the user is watching. */
export const WATCHING_SECONDS = 30

// Unix seconds as a number or a decimal text; anything else is no time at all.
function seconds(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined
  if (typeof value !== 'string' || value.trim() === '') return undefined
  const parsed = Number(value)
  return Number.isFinite(parsed) ? parsed : undefined
}

// A field of the wrong type counts as missing, so no object or list shows as code text.
const text = (value: unknown) => (typeof value === 'string' ? value : '')

/**
 * The presence line of one user (every event when no name is given): the
 * newest event decides; empty when there is none.
 */
export function presenceText(
  events: readonly PresenceEvent[] | undefined,
  username?: string,
  nowSeconds = Math.floor(Date.now() / 1000),
): string {
  let newest: PresenceEvent | undefined
  let newestAt = 0
  for (const event of events ?? []) {
    if (!event || (username !== undefined && event.username !== username)) continue
    const at = seconds(event.updated_at)
    if (at === undefined) continue
    if (newest === undefined || at > newestAt) {
      newest = event
      newestAt = at
    }
  }
  if (!newest) return ''
  if (nowSeconds - newestAt > WATCHING_SECONDS) return 'онлайн'
  return `смотрит ${text(newest.anime_title)}, ${shownText(newest.episode)} серия, ${text(newest.translation)}, ${formatDuration(newest.time ?? 0)}`
}

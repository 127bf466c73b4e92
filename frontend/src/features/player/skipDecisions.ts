// Which skip moments show, and what the skip prompt learns from the user's last choices.
import type { SkipMoment } from '../../shared/types'

export type SkipDecision = 'skip' | 'no_skip'

export const SKIP_COUNTDOWN_MS = 5_000
export const SKIP_COUNTDOWN_STEP_MS = 10

/**
 * The countdown left after one timer step: down by the time that really passed while it runs (the
 * timer may fire far less often than every 10 ms), unchanged while held.
 */
export function countdownLeft(left: number, elapsedMs: number, running: boolean): number {
  if (!running || !Number.isFinite(elapsedMs) || elapsedMs <= 0) return left
  return left - elapsedMs
}
export const DECISIONS_KEY = 'skip_module_last_actions'

export function parseDecisions(text: string | null | undefined): string[] {
  return (text ?? '').split(',').filter(Boolean)
}

/** The decision carried out by itself: the two newest agree and are a known word. */
export function automaticDecision(decisions: readonly string[]): SkipDecision | undefined {
  if (decisions.length < 2 || decisions[0] !== decisions[1]) return undefined
  return decisions[0] === 'skip' || decisions[0] === 'no_skip' ? decisions[0] : undefined
}

/** The value stored after a decision: it, then the first two read when the prompt was created. */
export function storedDecisions(decision: SkipDecision, initial: readonly string[]): string {
  return [decision, ...initial.slice(0, 2)].filter(Boolean).join(',')
}

export function readDecisions(): string[] {
  try {
    return parseDecisions(localStorage.getItem(DECISIONS_KEY))
  } catch {
    return []
  }
}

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

const FIRST_THRESHOLD = 300

/** The experience at which a level begins; float arithmetic in this order, never rounded. */
export function levelThreshold(level: number): number {
  const m = level - 1
  if (m <= 1) return FIRST_THRESHOLD
  let s = FIRST_THRESHOLD
  // Past a few thousand levels the sum is Infinity: no use going on.
  for (let k = 2; k <= m && Number.isFinite(s); k++) s = s + 300 + 0.15 * s
  return s
}

/**
 * The share of the level done, in whole percent (not clamped). A level whose
 * span is zero or less (level 1 begins where level 2 does) counts as 0.
 */
export function levelShare(level: number, exp: number): number {
  const base = levelThreshold(level)
  const span = levelThreshold(level + 1) - base
  if (!(span > 0)) return 0
  const share = Math.floor(((exp - base) / span) * 100)
  return Number.isFinite(share) ? share : 0
}

import type { Anime, InternetInfo } from '../../shared/types'

export const RESTRICTED_COUNTRIES = ['AZ', 'AM', 'BY', 'KZ', 'KG', 'MD', 'RU', 'UA', 'TJ', 'UZ'] as const

/** An unknown country counts as restricted. */
export function isRestrictedCountry(code: unknown): boolean {
  if (typeof code !== 'string' || code === '') return true
  return (RESTRICTED_COUNTRIES as readonly string[]).includes(code.toUpperCase())
}

/** False until the connection info is known. */
export function isBlockedInRegion(internetInfo: InternetInfo | null | undefined, anime: Pick<Anime, 'banned'> | null | undefined): boolean {
  if (!internetInfo) return false
  return anime?.banned === true && isRestrictedCountry(internetInfo.country)
}

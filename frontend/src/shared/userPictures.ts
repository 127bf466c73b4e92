import { SETTINGS } from '../settings'

// User pictures come straight from the media host and are never cached; the
// name travels as one path segment.
export function avatarUrl(username: string, mediaHost = SETTINGS.mediaHost): string {
  return `${mediaHost}/media/user/${encodeURIComponent(username)}/60`
}

export function bannerUrl(username: string, mediaHost = SETTINGS.mediaHost): string {
  return `${mediaHost}/media/userbanner/${encodeURIComponent(username)}`
}

/** A CSS background value for an address, quoted so the address cannot end it early. */
export function cssImage(address: string): string {
  return `url(${JSON.stringify(address)})`
}

import { SETTINGS } from '../settings'

// User pictures come straight from the media host and are never cached; the
// name travels as one path segment. A name that would read as "." or ".."
// (another resource once the address is resolved) gives no address at all.
function userPicture(path: string, username: string, tail: string, mediaHost: string): string {
  if (username === '' || username === '.' || username === '..') return ''
  return `${mediaHost}${path}${encodeURIComponent(username)}${tail}`
}

export function avatarUrl(username: string, mediaHost = SETTINGS.mediaHost): string {
  return userPicture('/media/user/', username, '/60', mediaHost)
}

export function bannerUrl(username: string, mediaHost = SETTINGS.mediaHost): string {
  return userPicture('/media/userbanner/', username, '', mediaHost)
}

/** A CSS background value for an address, quoted so the address cannot end it early. */
export function cssImage(address: string): string {
  return `url(${JSON.stringify(address)})`
}

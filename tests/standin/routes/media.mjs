// Pictures of the media host: avatars, banners and the catalogue's posters.
import { splitPath } from '../routing.mjs'
import { colourOf, solidPng } from './png.mjs'

const png = (bytes) => ({ status: 200, bytes, headers: { 'content-type': 'image/png', 'cache-control': 'no-store' } })

/** Answers a GET on the media host, or undefined for an unknown path. */
export function mediaAnswer(rawPath) {
  const segments = splitPath(rawPath.replace(/^\//, ''))
  if (segments.length === 4 && segments[0] === 'media' && segments[1] === 'user' && segments[3] === '60') {
    return png(solidPng(60, 60, colourOf('user:' + segments[2])))
  }
  if (segments.length === 3 && segments[0] === 'media' && segments[1] === 'userbanner') {
    return png(solidPng(240, 80, colourOf('banner:' + segments[2])))
  }
  const poster = segments.length === 2 && segments[0] === 'posters' ? /^(\d+)(-wide)?\.png$/.exec(segments[1]) : null
  if (poster) {
    return poster[2] ? png(solidPng(64, 36, colourOf('wide:' + poster[1]))) : png(solidPng(36, 52, colourOf('poster:' + poster[1])))
  }
  return undefined
}

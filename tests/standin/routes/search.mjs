// Text search over the sample catalogue.
import { catalogue } from './catalogue.mjs'

function whole(value, fallback) {
  const n = Number(value)
  return value !== null && value !== '' && Number.isInteger(n) && n >= 0 ? n : fallback
}

export function searchRoutes(standin) {
  return [
    ['GET', 'anime/search', ({ query }) => {
      const keyword = (query.get('keyword') ?? '').trim().toLocaleLowerCase('ru')
      if (keyword === '') return { json: [] }
      const limit = Math.min(whole(query.get('limit'), 10), 100)
      const page = whole(query.get('page'), 0)
      const found = catalogue(standin.hosts.media.origin).filter((a) => a.titles.russian.toLocaleLowerCase('ru').includes(keyword))
      return { json: found.slice(page * limit, page * limit + limit) }
    }],
  ]
}

// The sample account's folders: the four system folders, two of its own, and
// the folder requests of the title page and of page "my".
import { catalogue } from './catalogue.mjs'

export const SYSTEM_FOLDER_TITLES = ['Буду смотреть', 'Просмотрено', 'Заброшено', 'Отслеживаемое']
export const TRACKING_FOLDER = 'Отслеживаемое'
// Own folders: one with a title that must travel as one encoded segment.
export const SAMPLE_OWN_FOLDERS = [
  { title: 'Любимое', createdDate: '2026-11-02T10:00:00Z', items: [4, 2] },
  { title: 'С друзьями / ?', createdDate: '2026-12-01T18:30:00Z', items: [3] },
]
const MAX_TITLE = 200

/** A fresh folder list; the system folders are dated at account creation. */
export function createFolders() {
  return [
    { title: 'Буду смотреть', createdDate: '2024-01-10T09:00:00Z', items: [5] },
    { title: 'Просмотрено', createdDate: '2024-01-10T09:00:00Z', items: [1, 2] },
    { title: 'Заброшено', createdDate: '2024-01-10T09:00:00Z', items: [] },
    { title: TRACKING_FOLDER, createdDate: '2024-01-10T09:00:00Z', items: [3] },
    ...SAMPLE_OWN_FOLDERS.map((f) => ({ ...f, items: [...f.items] })),
  ]
}

const PAGE_SIZE = 20

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

const record = (folder) => ({ title: folder.title, createdDate: folder.createdDate })
const unauthorized = { status: 401, json: { error: 'unauthorized' } }

export function folderRoutes(standin) {
  const signedIn = (headers) => standin.state.accounts.access.has(bearer(headers))
  const folders = () => (standin.state.folders ??= createFolders())
  const find = (title) => folders().find((f) => f.title === title)
  const animeId = (text) => (/^\d{1,9}$/.test(text) ? Number(text) : undefined)
  const guarded = (handler) => (ctx) => (signedIn(ctx.headers) ? handler(ctx) : unauthorized)

  return [
    ['GET', 'folders/my', guarded(() => ({ json: folders().map(record) }))],
    // Before "folders/anime/:id": a folder titled "anime" keeps its items page.
    ['GET', 'folders/:title/items', guarded(({ params, query }) => {
      const folder = find(params.title)
      if (!folder) return { status: 404, json: { error: 'no such folder' } }
      const page = Math.max(0, Number(query.get('page') ?? 0) || 0)
      const all = catalogue(standin.hosts.media.origin)
      const items = folder.items
        .slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE)
        .map((id) => ({ anime: all.find((a) => a.id === id) ?? { id, titles: {} } }))
      return { json: { items, count: folder.items.length } }
    })],
    ['GET', 'folders/anime/:id', guarded(({ params }) => {
      const id = animeId(params.id)
      if (id === undefined) return { status: 400, json: { error: 'bad id' } }
      return { json: folders().filter((f) => f.items.includes(id)).map(record) }
    })],
    // Reading a folder that does not exist creates it.
    ['GET', 'folders/:title', guarded(({ params }) => {
      const title = params.title
      if (!title.trim() || title.length > MAX_TITLE) return { status: 400, json: { error: 'bad title' } }
      let folder = find(title)
      if (!folder) {
        folder = { title, createdDate: new Date().toISOString(), items: [] }
        folders().push(folder)
      }
      return { json: record(folder) }
    })],
    ['PUT', 'folders/:title/items/:id', guarded(({ params }) => {
      const folder = find(params.title)
      const id = animeId(params.id)
      if (!folder || id === undefined) return { status: 404, json: { error: 'no such folder or title' } }
      if (!folder.items.includes(id)) folder.items.unshift(id)
      return { json: {} }
    })],
    ['DELETE', 'folders/:title/items/:id', guarded(({ params }) => {
      const folder = find(params.title)
      const id = animeId(params.id)
      if (!folder || id === undefined) return { status: 404, json: { error: 'no such folder or title' } }
      folder.items = folder.items.filter((item) => item !== id)
      return { json: {} }
    })],
    ['PUT', 'folders/:title/:newName', guarded(({ params }) => {
      const folder = find(params.title)
      if (!folder) return { status: 404, json: { error: 'no such folder' } }
      if (SYSTEM_FOLDER_TITLES.includes(folder.title)) return { status: 403, json: { error: 'system folder' } }
      if (params.newName.length > MAX_TITLE || find(params.newName)) return { status: 400, json: { error: 'bad name' } }
      folder.title = params.newName
      return { json: {} }
    })],
    ['DELETE', 'folders/:title', guarded(({ params, query }) => {
      const folder = find(params.title)
      if (!folder) return { status: 404, json: { error: 'no such folder' } }
      if (query.get('truncate') === 'true') {
        folder.items = []
        return { json: {} }
      }
      if (SYSTEM_FOLDER_TITLES.includes(folder.title)) return { status: 403, json: { error: 'system folder' } }
      standin.state.folders = folders().filter((f) => f !== folder)
      return { json: {} }
    })],
  ]
}

// The user's folders of titles: the fixed system folders, their order, and
// every folder request. A folder's title is its key and travels in the path
// as one encoded segment.
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { answerListOf, isFolder } from '../../shared/records'
import type { Anime, Folder } from '../../shared/types'

export const SYSTEM_FOLDERS = ['Буду смотреть', 'Просмотрено', 'Заброшено', 'Отслеживаемое'] as const
export const TRACKING_FOLDER = 'Отслеживаемое'

export interface FolderItemsPage {
  items: { anime: Anime }[]
  count: number
}

function dateValue(folder: Folder): number {
  const value = Date.parse(folder?.createdDate)
  // A date that does not parse sorts after every dated folder.
  return Number.isNaN(value) ? -Infinity : value
}

function systemRank(folder: Folder): number {
  const rank = SYSTEM_FOLDERS.indexOf(folder?.title as (typeof SYSTEM_FOLDERS)[number])
  return rank < 0 ? SYSTEM_FOLDERS.length : rank
}

/**
 * Sorts in place and returns the same list: system folders first in their
 * fixed order, then the others newest first. Store arrays are frozen: pass a copy.
 */
export function sortFolders(folders: Folder[]): Folder[] {
  return folders.sort((a, b) => {
    const rank = systemRank(a) - systemRank(b)
    if (rank !== 0 || systemRank(a) < SYSTEM_FOLDERS.length) return rank
    const newer = dateValue(b) - dateValue(a)
    return Number.isNaN(newer) ? 0 : newer
  })
}

/** Keeps the entries that are folders; an answer that is no list is a failure. */
export function asFolderList(data: unknown): Folder[] {
  return answerListOf(data, isFolder, 'folders')
}

export async function getMyFolders(): Promise<Folder[]> {
  return asFolderList((await apiClient.get('folders/my')).data)
}

/** The folders that hold the title. */
export async function getAnimeFolders(animeId: number): Promise<Folder[]> {
  return asFolderList((await apiClient.get(apiPath`folders/anime/${animeId}`)).data)
}

/** One folder; the platform creates it when it does not exist yet. */
export async function getFolder(title: string): Promise<Folder> {
  const data: unknown = (await apiClient.get(apiPath`folders/${title}`)).data
  if (data === null || typeof data !== 'object' || typeof (data as Folder).title !== 'string') {
    throw new Error('folder expected')
  }
  return data as Folder
}

export async function addToFolder(title: string, animeId: number): Promise<void> {
  await apiClient.put(apiPath`folders/${title}/items/${animeId}`)
}

export async function removeFromFolder(title: string, animeId: number): Promise<void> {
  await apiClient.delete(apiPath`folders/${title}/items/${animeId}`)
}

/** One page of a folder's titles (n from 0; the page size is the server's). */
export async function getFolderItems(title: string, page: number): Promise<FolderItemsPage> {
  const data = (await apiClient.get(apiPath`folders/${title}/items` + '?page=' + page)).data
  const items = Array.isArray(data?.items) ? data.items.filter((item: unknown) => (item as { anime?: unknown })?.anime) : []
  const count = typeof data?.count === 'number' && Number.isFinite(data.count) ? data.count : items.length
  return { items, count }
}

export async function renameFolder(title: string, newName: string): Promise<void> {
  await apiClient.put(apiPath`folders/${title}/${newName}`)
}

export async function clearFolder(title: string): Promise<void> {
  await apiClient.delete(apiPath`folders/${title}` + '?truncate=true')
}

export async function deleteFolder(title: string): Promise<void> {
  await apiClient.delete(apiPath`folders/${title}` + '?truncate=false')
}

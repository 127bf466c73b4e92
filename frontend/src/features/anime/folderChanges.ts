// Optimistic folder changes of the title page. Each change is shown at once
// and, when its request fails, only that change is taken back, so two
// changes in flight never undo each other.
import type { Folder } from '../../shared/types'

/** Appends the folder; the very entry is what a failure takes back. */
export function withFolder(list: readonly Folder[], folder: Folder): Folder[] {
  return [...list, folder]
}

/** Drops every folder of that title and hands back what was dropped. */
export function withoutFolder(list: readonly Folder[], title: string): { list: Folder[]; removed: Folder[] } {
  return {
    list: list.filter((folder) => folder.title !== title),
    removed: list.filter((folder) => folder.title === title),
  }
}

/** Takes back a failed add: only the entry it appended. */
export function undoAdd(list: readonly Folder[], added: Folder): Folder[] {
  return list.filter((folder) => folder !== added)
}

/** Takes back a failed remove, unless a later add has put the folder back already. */
export function undoRemove(list: readonly Folder[], title: string, removed: readonly Folder[]): Folder[] {
  if (list.some((folder) => folder.title === title)) return [...list]
  return [...list, ...removed]
}

export const holdsFolder = (list: readonly Folder[], title: string) => list.some((folder) => folder.title === title)

export type FolderChange = { kind: 'add'; folder: Folder } | { kind: 'remove'; title: string }

/** The title's folders as loaded, with the changes made while they were on their way. */
export function replayChanges(loaded: readonly Folder[], changes: readonly FolderChange[]): Folder[] {
  return changes.reduce<Folder[]>((list, change) => {
    if (change.kind === 'remove') return withoutFolder(list, change.title).list
    return holdsFolder(list, change.folder.title) ? list : withFolder(list, change.folder)
  }, [...loaded])
}

// The tab row of page "my" and what each tab key shows.
import type { Folder } from '../../shared/types'

export interface MyTab {
  key: string
  label: string
}

export const MY_PAGE_TABS: readonly MyTab[] = [
  { key: 'recently', label: 'Недавно смотрели' },
  { key: 'history', label: 'История' },
  { key: 'downloads', label: 'Скачаное' },
]

const FOLDER_PREFIX = 'folder_'
const EDIT_PREFIX = 'edit_'
export const NEW_FOLDER_TAB: MyTab = { key: 'new_folder', label: '+' }

export type TabRowEntry = MyTab | 'separator'

/** The fixed tabs, a separator, one tab per folder in list order, then "+". */
export function tabRow(folders: readonly Folder[]): TabRowEntry[] {
  return [
    ...MY_PAGE_TABS,
    'separator',
    ...folders.map((folder) => ({ key: FOLDER_PREFIX + folder.title, label: folder.title })),
    NEW_FOLDER_TAB,
  ]
}

/** The editing form a right click opens: only tabs whose key holds "folder_" have one. */
export function editTabFor(key: string): string | undefined {
  return key.includes(FOLDER_PREFIX) ? EDIT_PREFIX + key : undefined
}

export type TabContent =
  | { kind: 'recently' | 'history' | 'downloads' | 'new_folder' }
  | { kind: 'folder' | 'edit_folder'; title: string }
  | { kind: 'none' }

export function tabContent(key: string): TabContent {
  if (key === 'recently' || key === 'history' || key === 'downloads' || key === 'new_folder') return { kind: key }
  if (key.startsWith(FOLDER_PREFIX)) return { kind: 'folder', title: key.slice(FOLDER_PREFIX.length) }
  if (key.startsWith(EDIT_PREFIX + FOLDER_PREFIX)) return { kind: 'edit_folder', title: key.slice((EDIT_PREFIX + FOLDER_PREFIX).length) }
  return { kind: 'none' }
}

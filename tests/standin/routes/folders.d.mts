export interface StandinFolder {
  title: string
  createdDate: string
  items: number[]
}
export const SYSTEM_FOLDER_TITLES: string[]
export const TRACKING_FOLDER: string
export const SAMPLE_OWN_FOLDERS: StandinFolder[]
export function createFolders(): StandinFolder[]
export function folderRoutes(standin: unknown): void

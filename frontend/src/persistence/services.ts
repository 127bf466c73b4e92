import { osRecord, shellServices } from '../bindings/shell'
import { mirrorLocalStorage } from './localStorage'

export const WALLPAPER_FILE = 'wallpaper'

/** Opens an address with the system's default handler. */
export async function openExternal(address: string): Promise<void> {
  await shellServices.openPath(address)
}

/** The OS type from the record the shell places into the page ("linux" here, "windows" there). */
export function getOsType(): string {
  return osRecord()?.os_type ?? ''
}

export function getAppVersion(): Promise<string> {
  return shellServices.appVersion()
}

export function joinPath(...parts: string[]): Promise<string> {
  return shellServices.joinPath(parts)
}

let wallpaperAddress: string | undefined

/**
 * Reads "wallpaper" whole from the app config folder and returns an object
 * address of its bytes; the previous address is released. Rejects when the
 * file is missing or unreadable.
 */
export async function loadWallpaper(): Promise<string> {
  // baseDir travels as the folder's name, "AppConfig", which the shell's fs
  // service resolves to the application's configuration folder.
  const bytes = await shellServices.readFile(WALLPAPER_FILE, 'AppConfig')
  if (wallpaperAddress) URL.revokeObjectURL(wallpaperAddress)
  wallpaperAddress = URL.createObjectURL(new Blob([bytes as BlobPart]))
  return wallpaperAddress
}

/**
 * Writes "wallpaper" whole (no bytes: no picture). The fs service writes only
 * into an existing data folder and the page may not create folders through
 * it, so the mirror write, which creates the folder on its way to "cache",
 * goes first: a fresh profile has no data folder yet.
 */
export async function saveWallpaper(bytes: Uint8Array): Promise<null> {
  await mirrorLocalStorage()
  return shellServices.writeFile(WALLPAPER_FILE, bytes, 'AppConfig')
}

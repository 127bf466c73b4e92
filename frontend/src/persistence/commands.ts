import { nativeCommands } from '../bindings/shell'
import { describeError, logFailure } from '../shared/log'
import { richPresenceDisabled } from './settings'

export const DOWNLOAD_RETRY_MS = 61_000

/** Mebibytes written, or -1 on failure; `failed` gets the command's error text. */
export async function downloadFile(
  url: string,
  relativePath: string,
  filename: string,
  failed: (error: unknown) => void = () => undefined,
): Promise<number> {
  try {
    return await nativeCommands.downloadFileFromUrl(url, relativePath, filename)
  } catch (error) {
    logFailure('download_file error', error)
    failed(error)
    return -1
  }
}

/**
 * Retries for as long as the download fails: after the wait `retryDelay`
 * gives for each failure, 61 s unless told. `stopped` is asked after every
 * wait: once it says yes no further attempt is made and -1 is returned, so a
 * download that always fails can still be stopped.
 */
export async function downloadFileWithRetry(
  url: string,
  relativePath: string,
  filename: string,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((done) => setTimeout(done, ms)),
  stopped: () => boolean = () => false,
  retryDelay: (error: unknown) => number = () => DOWNLOAD_RETRY_MS,
): Promise<number> {
  let delay = DOWNLOAD_RETRY_MS
  const failed = (error: unknown) => (delay = retryDelay(error))
  let size = await downloadFile(url, relativePath, filename, failed)
  while (size === -1) {
    await wait(delay)
    if (stopped()) return -1
    size = await downloadFile(url, relativePath, filename, failed)
  }
  return size
}

export async function getAppDataDir(): Promise<string> {
  try {
    return await nativeCommands.getAppDataDir()
  } catch (error) {
    logFailure('download_file error', error)
    return ''
  }
}

export async function deleteFiles(paths: string[]): Promise<void> {
  await nativeCommands.deleteFilesAsync(paths)
}

// The presence is sent again and again while nothing changes for Discord (no
// Discord running, most often): its outcome is logged when it changes.
let lastPresenceOutcome: string | undefined
function presenceOutcomeChanged(outcome: string): boolean {
  if (outcome === lastPresenceOutcome) return false
  lastPresenceOutcome = outcome
  return true
}

export async function updateRichPresence(details: string, stateText: string): Promise<void> {
  if (richPresenceDisabled()) return
  try {
    const answer = await nativeCommands.updateRichPresence(details, stateText, 'your_image_key')
    if (presenceOutcomeChanged(`sent ${String(answer)}`)) console.log('Rich Presence:', answer)
  } catch (error) {
    if (presenceOutcomeChanged(`failed ${describeError(error)}`)) logFailure('Ошибка обновления Rich Presence:', error)
  }
}

// The cache files that hold one account's data, and the record of whose they
// are, so a sign-in as another account never draws the one before.
import type { AppDispatch } from '../../app/store'
import { USER_INFO_FILE } from '../../api/tokens'
import { loadJsonFile, saveJsonFile } from '../../persistence/jsonFiles'
import { isRecord, isText, isUser } from '../../shared/records'
import type { User } from '../../shared/types'
import { dropPages } from '../common/commonSlice'
import { HISTORY_FILE, MY_FOLDERS_FILE, RECENTLY_FILE } from '../my/caches'

// Whose the per-account files are; it outlives a sign-out, which empties "userinfo.json".
export const ACCOUNT_FILE = 'cache_owner.json'

// Each file with what it holds when empty. Titles and episodes are the same for everyone.
export const ACCOUNT_FILES: readonly [string, unknown][] = [
  [USER_INFO_FILE, null],
  [MY_FOLDERS_FILE, []],
  [RECENTLY_FILE, []],
  [HISTORY_FILE, null],
]

export interface AccountKey {
  id: string
  username: string
}

const keyOf = (user: User): AccountKey => ({ id: user.id, username: user.username })
const isKey = (value: unknown): value is AccountKey => isRecord(value) && isText(value.id) && isText(value.username)

async function read(filename: string): Promise<unknown> {
  try {
    return await loadJsonFile<unknown>(filename)
  } catch {
    return undefined
  }
}

/**
 * Makes the files and the pages the signed-in user's before anything of
 * theirs is drawn: another account's (or nobody's known) pages, history and
 * per-account files are dropped; the same account keeps them. Resolves once
 * the files are written, so later reads see them.
 */
export async function takeAccountData(user: User, dispatch: AppDispatch): Promise<void> {
  const record = await read(ACCOUNT_FILE)
  // Before the record existed, the files were the cached user's.
  const cached = isKey(record) ? undefined : await read(USER_INFO_FILE)
  const owner = isKey(record) ? record : isUser(cached) ? keyOf(cached) : undefined
  if (owner?.id !== user.id) {
    dispatch(dropPages())
    await Promise.all(ACCOUNT_FILES.map(([filename, empty]) => saveJsonFile(filename, empty)))
  }
  if (!isKey(record) || record.id !== user.id || record.username !== user.username) await saveJsonFile(ACCOUNT_FILE, keyOf(user))
}

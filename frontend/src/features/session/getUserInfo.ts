import { isAxiosError } from 'axios'
import type { AppDispatch, RootState } from '../../app/store'
import { apiClient, loadInternetInfo } from '../../app/composition'
import { getRefreshToken, USER_INFO_FILE } from '../../api/tokens'
import { loadJsonFile, saveJsonFile } from '../../persistence/jsonFiles'
import { isUser } from '../../shared/records'
import type { User } from '../../shared/types'
import { setUserInfo } from '../common/commonSlice'
import { selectUserInfo } from '../common/commonSelectors'
import { takeAccountData } from './accountData'
import { signOut } from './signOut'

export interface UserInfoDeps {
  dispatch: AppDispatch
  getState: () => RootState
  http?: Pick<typeof apiClient, 'get'>
  internetInfo?: () => Promise<void>
  /** A sign-in that just stored its tokens: the cached record may be another account's, so only the answer shows. */
  signIn?: boolean
}

/**
 * Shows the cached user at once when none is known (not for a sign-in), then
 * asks "users/me"; a 403 signs out, other failures keep what is shown. The
 * answer's account takes over the pages and per-account files first.
 * Resolves when both requests are settled (callers need not wait), with
 * whether "users/me" gave the user.
 */
export async function getUserInfo({ dispatch, getState, http = apiClient, internetInfo = loadInternetInfo, signIn = false }: UserInfoDeps): Promise<boolean> {
  const known = selectUserInfo(getState())
  if (!signIn && (known === undefined || known === null)) {
    let cached: User | null = null
    try {
      const value = await loadJsonFile<unknown>(USER_INFO_FILE)
      if (isUser(value)) cached = value
    } catch {
      cached = null
    }
    // A sign-out while the file was read wins over the cached record.
    if (getRefreshToken()) dispatch(setUserInfo(cached))
  }
  const me = http.get<unknown>('users/me').then(
    async (answer) => {
      // An answer that arrives after a sign-out must not sign the user back in.
      if (!getRefreshToken()) return false
      // Counts as a failed request: the cached record and its file stay.
      if (!isUser(answer.data)) {
        console.error('Неверный ответ users/me')
        return false
      }
      const user = answer.data
      await takeAccountData(user, dispatch)
      if (!getRefreshToken()) return false
      dispatch(setUserInfo(user))
      void saveJsonFile(USER_INFO_FILE, user)
      return true
    },
    (error) => {
      if (isAxiosError(error) && error.response?.status === 403) signOut(dispatch)
      return false
    },
  )
  const info = internetInfo().catch(() => undefined)
  const [loaded] = await Promise.all([me, info])
  return loaded
}

// Signing out: the tokens and the cached user go (api/tokens.ts), and the store forgets the user.
import type { Dispatch } from '@reduxjs/toolkit'
import { clearSession, markSessionEnded } from '../../api/tokens'
import { setUserInfo } from '../common/commonSlice'

/** The server refused the session and its renewal: signed out, and the login page says so. */
export function endSession(dispatch: Dispatch) {
  markSessionEnded()
  signOut(dispatch)
}

export function signOut(dispatch: Dispatch) {
  clearSession()
  dispatch(setUserInfo(undefined))
}

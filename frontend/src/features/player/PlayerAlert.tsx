import { useEffect } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { setPlayerMessage } from '../common/commonSlice'
import { selectPlayerMessage } from '../common/commonSelectors'

export const ALERT_MS = 10_000

/** The player's message line; each new text starts a 10 s timer that clears whatever is shown then. */
export function PlayerAlert() {
  const message = useAppSelector(selectPlayerMessage)
  const dispatch = useAppDispatch()
  useEffect(() => {
    if (!message) return
    // Not cancelled on purpose: a later message goes with the earlier one's timer.
    setTimeout(() => dispatch(setPlayerMessage('')), ALERT_MS)
  }, [message, dispatch])
  return <div className={message ? 'player_alert' : 'player_alert hidden'}>{message}</div>
}

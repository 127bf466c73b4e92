import { useEffect, useRef } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { setPlayerMessage } from '../common/commonSlice'
import { selectPlayerMessage } from '../common/commonSelectors'

export const ALERT_MS = 10_000

/**
 * The player's message line; each new text starts a 10 s timer that clears whatever is shown then.
 * While `held` (the stream stands still for the reason shown) a timer that runs out leaves the text,
 * which goes once the hold ends.
 */
export function PlayerAlert({ held = false }: { held?: boolean }) {
  const message = useAppSelector(selectPlayerMessage)
  const dispatch = useAppDispatch()
  const heldRef = useRef(held)
  heldRef.current = held
  const overdue = useRef(false)
  useEffect(() => {
    // A timer that ran out while held belonged to the text this one replaces.
    overdue.current = false
    if (!message) return
    // Not cancelled on purpose: a later message goes with the earlier one's timer.
    setTimeout(() => {
      if (heldRef.current) overdue.current = true
      else dispatch(setPlayerMessage(''))
    }, ALERT_MS)
  }, [message, dispatch])
  useEffect(() => {
    if (held || !overdue.current) return
    overdue.current = false
    dispatch(setPlayerMessage(''))
  }, [held, dispatch])
  return <div className={message ? 'player_alert' : 'player_alert hidden'}>{message}</div>
}

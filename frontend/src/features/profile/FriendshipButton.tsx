import { useEffect, useState } from 'react'
import type { User } from '../../shared/types'
import { Loader } from '../../widgets/Loader'
import { getFriendshipStatus, removeFriend, sendFriendRequest } from '../friends/requests'

interface FriendshipAction {
  label: string
  /** The request a click sends and the status it leads to; none for a button that does nothing. */
  click?: { send: (username: string) => Promise<void>; then: string }
}

export const FRIENDSHIP_ACTIONS: Record<string, FriendshipAction> = {
  none: { label: 'Добавить в друзья', click: { send: sendFriendRequest, then: 'sended' } },
  received: { label: 'Предлагает подружиться', click: { send: sendFriendRequest, then: 'friend' } },
  friend: { label: 'Удалить из друзей', click: { send: removeFriend, then: 'none' } },
  sended: { label: 'Заявка отправлена' },
}

export function FriendshipButton({ user }: { user: User }) {
  const [status, setStatus] = useState<string | undefined>(undefined)

  // A failed status request leaves the spinner: no button is offered.
  useEffect(() => {
    getFriendshipStatus(user.username).then(setStatus, () => undefined)
  }, [user.username])

  if (status === undefined) return <Loader />
  const action = Object.hasOwn(FRIENDSHIP_ACTIONS, status) ? FRIENDSHIP_ACTIONS[status] : undefined
  if (!action) return null
  const onClick = () => {
    const click = action.click
    if (!click) return
    click.send(user.username).then(() => setStatus(click.then), () => undefined)
  }
  return <button onClick={onClick}>{action.label}</button>
}

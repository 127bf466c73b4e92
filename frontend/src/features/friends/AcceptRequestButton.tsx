import { useState } from 'react'
import { Loader } from '../../widgets/Loader'
import { sendFriendRequest, type FriendRequest } from './requests'

const ACCEPT = 'Принять'

export function AcceptRequestButton({ request }: { request: FriendRequest }) {
  const [label, setLabel] = useState(ACCEPT)
  const [busy, setBusy] = useState(false)
  const accept = () => {
    if (label !== ACCEPT || busy) return
    setBusy(true)
    sendFriendRequest(request.sender.username).then(
      () => setLabel('Заявка принята'),
      () => setLabel('Ошибка'),
    ).finally(() => setBusy(false))
  }
  // Clicks here, the spinner's too, never reach the row (which opens the profile).
  return (
    <div onClick={(event) => event.stopPropagation()}>
      {busy ? <Loader /> : <button onClick={accept}>{label}</button>}
    </div>
  )
}

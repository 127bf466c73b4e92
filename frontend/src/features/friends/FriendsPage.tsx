import { useRef, useState } from 'react'
import { cacheUserList } from '../../persistence/recordCache'
import type { User } from '../../shared/types'
import { Loader } from '../../widgets/Loader'
import { SEARCH_DELAY_MS } from '../search/SearchPage'
import { FriendRequests } from './FriendRequests'
import { FriendsList } from './FriendsList'
import { searchUsers } from './requests'
import { LevelTag, UserRow } from './UserRow'

export function FriendsPage() {
  const [text, setText] = useState('')
  const [results, setResults] = useState<User[]>([])
  const [searching, setSearching] = useState(false)
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)

  // A wait still running when the page is left sends its one request anyway.
  const onChange = (value: string) => {
    setText(value)
    clearTimeout(pending.current)
    setResults([])
    setSearching(true)
    pending.current = setTimeout(() => {
      pending.current = undefined
      if (value === '') {
        setSearching(false)
        return
      }
      searchUsers(value).then(
        (users) => {
          setSearching(false)
          setResults(users)
          void cacheUserList(users)
        },
        () => setSearching(false),
      )
    }, SEARCH_DELAY_MS)
  }

  return (
    <div className="index-block friends-block">
      <input className="search_input" placeholder="Кого хочешь найти?" value={text} onChange={(event) => onChange(event.target.value)} />
      {text !== '' ? (
        <>
          <div className="index-page-block-title search-page-block-title">
            <span className="search-page-block-title-text">Поиск "{text}":</span>
            {searching && (
              <div className="search_loader">
                <Loader size={28} />
              </div>
            )}
          </div>
          <div className="index-block-content">
            {results.map((user, i) => (
              <UserRow key={`${user.id}-${i}`} user={user}>
                <LevelTag level={user.level} />
              </UserRow>
            ))}
          </div>
        </>
      ) : (
        <div className="friends-block-split-page">
          <FriendsList />
          <FriendRequests />
        </div>
      )}
    </div>
  )
}

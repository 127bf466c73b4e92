import { useEffect, useState } from 'react'
import { cacheUserList } from '../../persistence/recordCache'
import { formatShortDate } from '../../shared/helpers'
import type { PresenceEvent } from '../../shared/types'
import { Loader } from '../../widgets/Loader'
import { Pager, pageCount, usePagedList } from './pagedList'
import { presenceText } from './presence'
import { FRIENDS_PAGE_SIZE, getFriendsPage, requestPresence, type FriendsAnswer } from './requests'
import { UserRow } from './UserRow'

const fetchFriends = (page: number) => getFriendsPage(page)
export const FRIENDS_FAILED_TEXT = 'Не удалось загрузить друзей'

export function FriendsList() {
  const [presence, setPresence] = useState<PresenceEvent[]>([])
  const list = usePagedList<FriendsAnswer>(fetchFriends, (answer) => {
    const friends = answer.content.map((entry) => entry.target)
    requestPresence(friends.map((friend) => friend.username)).then(setPresence, () => undefined)
    void cacheUserList(friends)
  })
  const { load } = list
  useEffect(() => load(0), [load])

  const answer = list.answer
  return (
    <div className="friends-block-content">
      <div className="index-page-block-title">
        {/* A count not known yet is not drawn as an empty one. */}
        Друзья {typeof answer?.count === 'number' && <span className="friends-title-count">({answer.count})</span>}
      </div>
      {list.loading ? (
        <Loader />
      ) : list.failed && !answer ? (
        <p className="loader_text">{FRIENDS_FAILED_TEXT}</p>
      ) : (
        <>
          {answer?.content.map((entry, i) => {
            const line = presenceText(presence, entry.target.username)
            return (
              <UserRow key={`${entry.target.id}-${i}`} user={entry.target}>
                {line ? (
                  <p className="friends-block-element-main-info-plays">{line}</p>
                ) : (
                  <p className="friends-block-element-main-info-text">в друзьях с {formatShortDate(entry.createdDate)}</p>
                )}
              </UserRow>
            )
          })}
          <Pager pages={pageCount(answer?.count, FRIENDS_PAGE_SIZE)} onPick={load} />
        </>
      )}
    </div>
  )
}

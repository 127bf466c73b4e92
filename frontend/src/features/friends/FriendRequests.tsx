import { useEffect, useState } from 'react'
import { useAppSelector } from '../../app/hooks'
import { cacheUserList } from '../../persistence/recordCache'
import { Loader } from '../../widgets/Loader'
import { AcceptRequestButton } from './AcceptRequestButton'
import { Pager, pageCount, usePagedList } from './pagedList'
import { FRIENDS_PAGE_SIZE, getFriendCounts, getReceivedRequests, type FriendRequest } from './requests'
import { LevelTag, UserRow } from './UserRow'
import { selectUserInfo } from '../common/commonSelectors'

export const REQUESTS_FAILED_TEXT = 'Не удалось загрузить заявки'

export function FriendRequests() {
  const user = useAppSelector(selectUserInfo)
  const [requestsCount, setRequestsCount] = useState<number | undefined>(undefined)
  const list = usePagedList<FriendRequest[]>(getReceivedRequests, (answer) => {
    void cacheUserList(answer.map((request) => request.sender))
  })
  const { load } = list

  useEffect(() => {
    if (!user) return
    getFriendCounts(user.username).then(
      (counts) => {
        if (counts.requests !== undefined) setRequestsCount(counts.requests)
      },
      () => undefined,
    )
    load(0)
  }, [user, load])

  return (
    <div className="friends-block-content">
      <div className="index-page-block-title">
        Заявки в друзья {requestsCount !== undefined && <span className="friends-title-count">({requestsCount})</span>}
      </div>
      {list.loading ? (
        <Loader />
      ) : list.failed && !list.answer ? (
        <p className="loader_text">{REQUESTS_FAILED_TEXT}</p>
      ) : (
        <>
          {list.answer?.map((request, i) => (
            <UserRow
              key={`${request.sender.id}-${i}`}
              user={request.sender}
              end={
                <div className="friend-requests-buttons">
                  <AcceptRequestButton request={request} />
                </div>
              }
            >
              <LevelTag level={request.sender.level} />
            </UserRow>
          ))}
          <Pager pages={pageCount(requestsCount, FRIENDS_PAGE_SIZE)} onPick={load} />
        </>
      )}
    </div>
  )
}

import { useEffect, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { apiClient } from '../../api/client'
import { cacheUserList } from '../../persistence/recordCache'
import type { PresenceEvent, User } from '../../shared/types'
import { avatarUrl, cssImage } from '../../shared/userPictures'
import { setPage, setPageProps, setTheme } from '../common/commonSlice'
import { Loader } from '../navigation/Loader'
import { nextTheme, themeLabel } from '../theme/theme'

interface FriendsAnswer {
  content?: { target: User }[]
}

export function HomeTopBlock() {
  const dispatch = useAppDispatch()
  const user = useAppSelector((state) => state.common.common.userInfo)
  const theme = useAppSelector((state) => state.common.common.theme)
  const [loading, setLoading] = useState(false)
  const [online, setOnline] = useState(0)

  useEffect(() => {
    let live = true
    setLoading(true)
    apiClient
      .get<FriendsAnswer>('users/friends/my?size=99&page=0')
      .then((answer) => {
        if (live) setLoading(false)
        const friends = (Array.isArray(answer.data?.content) ? answer.data.content : [])
          .map((entry) => entry?.target)
          .filter((target): target is User => !!target)
        const names = friends.map((friend) => encodeURIComponent(String(friend.username ?? ''))).join(',')
        apiClient
          .get<PresenceEvent[]>('events/presense?users=' + names)
          .then((presence) => {
            if (live && Array.isArray(presence.data)) setOnline(presence.data.length)
          })
          .catch(() => undefined)
        void cacheUserList(friends)
      })
      .catch(() => {
        if (live) setLoading(false)
      })
    return () => {
      live = false
    }
  }, [user])

  const username = user?.username ?? ''
  const openProfile = () => {
    dispatch(setPageProps({ username }))
    dispatch(setPage({ page: 'profile' }))
  }

  return (
    <>
      <div className="index-page-block-title wl" style={{ marginBottom: 10, fontSize: 22 }}>
        Главная
      </div>
      <div className="index-top-block">
        <div className="index-page-user-block">
          <div className="user-block-avatar" style={{ backgroundImage: cssImage(avatarUrl(username)) }} onClick={openProfile} />
          <p className="user-block-username" onClick={openProfile}>
            {username}
          </p>
        </div>
        <div className="index-top-block-buttons">
          <button onClick={() => dispatch(setPage({ page: 'friends' }))}>
            {loading ? (
              <Loader size={18} color="#ccc" />
            ) : (
              <>
                <span className="material-symbols-rounded">group</span>
                {online} друзей в сети
              </>
            )}
          </button>
          <button onClick={() => dispatch(setPage({ page: 'watch-together-enter' }))}>Войти в совместный просмотр</button>
          <button onClick={() => dispatch(setTheme(nextTheme(theme)))}>{themeLabel(theme)}</button>
        </div>
      </div>
    </>
  )
}

import { useEffect, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { cacheUserList } from '../../persistence/recordCache'
import { avatarUrl, cssImage } from '../../shared/userPictures'
import { setPage, setTheme } from '../common/commonSlice'
import { getFriendsPage, requestPresence } from '../friends/requests'
import { openProfile } from '../friends/UserRow'
import { Loader } from '../../widgets/Loader'
import { nextTheme, themeLabel } from '../theme/theme'
import { selectTheme, selectUserInfo } from '../common/commonSelectors'

// The header counts who is online among one page of 99 friends.
const ALL_FRIENDS = 99

export function HomeTopBlock() {
  const dispatch = useAppDispatch()
  const user = useAppSelector(selectUserInfo)
  const theme = useAppSelector(selectTheme)
  // On from the first render: set in the mount's effect, it would draw the block again before its first frame.
  const [loading, setLoading] = useState(true)
  // Unknown until the presence answer: a failure draws no count rather than 0.
  const [online, setOnline] = useState<number | undefined>(undefined)

  useEffect(() => {
    let live = true
    setLoading(true)
    getFriendsPage(0, ALL_FRIENDS).then(
      (answer) => {
        const friends = answer.content.map((entry) => entry.target)
        // The spinner stays until the count is known (or cannot be).
        requestPresence(friends.map((friend) => friend.username)).then(
          (presence) => {
            if (!live) return
            setOnline(presence.length)
            setLoading(false)
          },
          () => {
            if (live) setLoading(false)
          },
        )
        void cacheUserList(friends)
      },
      () => {
        if (live) setLoading(false)
      },
    )
    return () => {
      live = false
    }
  }, [user])

  const username = user?.username ?? ''
  const openOwnProfile = () => openProfile(dispatch, username)

  return (
    <>
      <div className="index-page-block-title wl" style={{ marginBottom: 10, fontSize: 22 }}>
        Главная
      </div>
      <div className="index-top-block">
        <div className="index-page-user-block">
          <div className="user-block-avatar" style={{ backgroundImage: cssImage(avatarUrl(username)) }} onClick={openOwnProfile} />
          <p className="user-block-username" onClick={openOwnProfile}>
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
                {online === undefined ? 'Друзья' : `${online} друзей в сети`}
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

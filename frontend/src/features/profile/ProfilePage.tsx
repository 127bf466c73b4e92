import { useEffect, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { cacheUser, getCachedUser } from '../../persistence/recordCache'
import { shownText } from '../../shared/records'
import type { PresenceEvent, User } from '../../shared/types'
import { avatarUrl, bannerUrl, cssImage } from '../../shared/userPictures'
import { setPage } from '../common/commonSlice'
import { presenceText } from '../friends/presence'
import { getFriendCounts, getUserInfo, requestPresence, type FriendCounts } from '../friends/requests'
import { Loader } from '../../widgets/Loader'
import { FriendshipButton } from './FriendshipButton'
import { LevelProgress } from './LevelProgress'
import { uploadUserImage, type PictureKind } from './upload'
import { selectPageProps, selectUserInfo } from '../common/commonSelectors'

const background = (address: string) => (address ? { backgroundImage: cssImage(address) } : undefined)

// The pickers over one's own banner and avatar; only the avatar is resized.
const PICKERS = {
  banner: { input: 'profile-banner-change-input', layer: 'profile-banner-change', accept: 'image/png, image/jpeg, image/webp' },
  avatar: {
    input: 'profile-banner-change-input profile-avatar-change-input',
    layer: 'profile-banner-change profile-avatar-change',
    accept: 'image/*',
  },
} as const

function PictureChange({ kind }: { kind: PictureKind }) {
  const picker = PICKERS[kind]
  return (
    <>
      <input type="file" className={picker.input} accept={picker.accept} onChange={(event) => void uploadUserImage(event, kind)} />
      <div className={picker.layer}>
        <span className="material-symbols-rounded">image</span>
      </div>
    </>
  )
}

function StatsRow({ label, value, onClick }: { label: string; value: unknown; onClick: () => void }) {
  return (
    <div className="profile-under-stats-el" onClick={onClick}>
      <p className="profile-under-stats-el-left">{label}</p>
      <p className="profile-under-stats-el-right">{shownText(value)}</p>
    </div>
  )
}

export function ProfilePage() {
  const dispatch = useAppDispatch()
  const userInfo = useAppSelector(selectUserInfo)
  const requested = useAppSelector((state) => selectPageProps(state)?.username)
  const name = typeof requested === 'string' ? requested : ''
  const [shown, setShown] = useState<User | undefined>(undefined)
  const [counts, setCounts] = useState<FriendCounts | undefined>(undefined)
  const [presence, setPresence] = useState<PresenceEvent[] | undefined>(undefined)

  useEffect(() => {
    if (name === '') return
    if (userInfo && name === userInfo.username) {
      setShown(userInfo)
      return
    }
    let live = true
    // The cached record shows at once; the server's replaces it when it comes.
    getCachedUser(name).then(
      (cached) => {
        if (live && cached) setShown(cached)
      },
      () => undefined,
    )
    getUserInfo(name).then(
      (user) => {
        if (live) setShown(user)
        void cacheUser(user)
      },
      () => undefined,
    )
    return () => {
      live = false
    }
  }, [name, userInfo])

  useEffect(() => {
    if (!shown) return
    getFriendCounts(shown.username).then(setCounts, () => undefined)
  }, [shown])

  useEffect(() => {
    if (!shown || presence) return
    requestPresence([shown.username]).then(setPresence, () => undefined)
  }, [shown, presence])

  if (!shown) {
    return (
      <div className="index-block profile-block">
        <Loader />
      </div>
    )
  }

  const own = !!userInfo && userInfo.id === shown.id
  const banner = bannerUrl(shown.username)
  const avatar = avatarUrl(shown.username)
  const openFriends = () => dispatch(setPage({ page: 'friends' }))
  return (
    <div className="index-block profile-block">
      <div className="profile-banner">
        {own && <PictureChange kind="banner" />}
        <div className="profile-banner-image" style={background(banner)} />
      </div>
      <div className="profile-avatar-block">
        <div className="profile-avatar-avatar">
          {own && <PictureChange kind="avatar" />}
          <div className="profile-avatar-avatar-image" style={background(avatar)} />
        </div>
        <div className="profile-avatar-block-info">
          <p className="profile-avatar-block-info-username">
            <span style={{ color: '#aaa', marginRight: 2 }}>@</span>
            <span className="profile-avatar-block-info-username-name">{shown.username}</span>
            {own && (
              <span className="hint">
                <span className="material-symbols-rounded">arrow_left_alt</span>
                это ваше имя пользователя
              </span>
            )}
          </p>
          <div className="profile-avatar-block-info-buttons">
            {userInfo && userInfo.username !== shown.username ? (
              <FriendshipButton key={shown.username} user={shown} />
            ) : (
              <LevelProgress level={shown.level} exp={shown.exp} />
            )}
          </div>
          <p className="profile-element-main-info-plays">{presenceText(presence)}</p>
        </div>
      </div>
      <div className="profile-under-block">
        <div className="profile-under-stats">
          <div style={{ textAlign: 'left', marginBottom: 5 }}>Информация</div>
          <StatsRow label="Уровень" value={shown.level} onClick={() => dispatch(setPage({ page: 'snake' }))} />
          <StatsRow label="Друзей" value={counts?.friends} onClick={openFriends} />
          <StatsRow label="Подписчиков" value={counts?.requests} onClick={openFriends} />
        </div>
        <div className="profile-under-stats">
          <div style={{ textAlign: 'left', marginBottom: 5 }}>Прочее</div>
          <p className="profile-under-block-hint">Здесь скоро будут комментарии и витрины</p>
        </div>
      </div>
    </div>
  )
}

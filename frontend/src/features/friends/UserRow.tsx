import type { ReactNode } from 'react'
import { useAppDispatch } from '../../app/hooks'
import type { AppDispatch } from '../../app/store'
import { shownText } from '../../shared/records'
import type { User } from '../../shared/types'
import { avatarUrl, cssImage } from '../../shared/userPictures'
import { setPage, setPageProps } from '../common/commonSlice'

export function openProfile(dispatch: AppDispatch, username: string) {
  dispatch(setPageProps({ username }))
  dispatch(setPage({ page: 'profile' }))
}

/** A user's row: avatar, name and what goes under it; a click opens the profile. */
export function UserRow({ user, children, end }: { user: User; children?: ReactNode; end?: ReactNode }) {
  const dispatch = useAppDispatch()
  const avatar = avatarUrl(user.username)
  return (
    <div className="friends-block-element" onClick={() => openProfile(dispatch, user.username)}>
      <div className="friends-block-element-avatar" style={avatar ? { backgroundImage: cssImage(avatar) } : undefined} />
      <div className="friends-block-element-main-info">
        <p className="friends-block-element-main-info-username">{user.username}</p>
        {children}
      </div>
      {end}
    </div>
  )
}

export function LevelTag({ level }: { level: unknown }) {
  return (
    <div className="friends-block-element-main-info-tags">
      <span>{shownText(level)} уровень</span>
    </div>
  )
}

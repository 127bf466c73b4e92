import { useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { signOut } from '../session/signOut'
import { avatarUrl, cssImage } from '../../shared/userPictures'
import { setPage, setPageProps } from '../common/commonSlice'
import { pageEntry } from './pages'
import { selectCurrentPage, selectUserInfo } from '../common/commonSelectors'

const PAGE_BUTTONS = [
  { icon: 'search', label: 'Поиск', page: 'search' },
  { icon: 'home', label: 'Главная', page: 'index' },
  { icon: 'bookmark', label: 'Библиотека', page: 'my' },
  { icon: 'group_search', label: 'Друзья', page: 'friends' },
] as const

export function NavigationBar() {
  const dispatch = useAppDispatch()
  const currentPage = useAppSelector(selectCurrentPage)
  const user = useAppSelector(selectUserInfo)
  const [hover, setHover] = useState(false)
  if (pageEntry(currentPage)?.navigationBar === 'hidden') return null

  const hovered = (base: string) => (hover ? `${base} hover` : base)
  const username = user?.username ?? ''
  const openAs = (page: string) => {
    dispatch(setPageProps({ username }))
    dispatch(setPage({ page }))
  }

  return (
    <div className="navigation" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <div className="navigation-content">
        <div className="navigation-content-group" />
        <div className={hovered('navigation-content-group')}>
          {PAGE_BUTTONS.map((button) => (
            <button
              key={button.page}
              className={currentPage === button.page ? 'navigation-button active' : 'navigation-button'}
              onClick={() => dispatch(setPage({ page: button.page }))}
            >
              <span className="material-symbols-rounded">{button.icon}</span>
              <p className={hovered('closed_no_display')}>{button.label}</p>
            </button>
          ))}
        </div>
        <div className="navigation-content-group">
          <div className={hovered('nav-user closed_no_display')} onClick={() => openAs('profile')}>
            <div className="nav-user-left">
              <div className="nav-user-avatar" style={{ backgroundImage: cssImage(avatarUrl(username)) }} />
              <div className="nav-user-info">
                <p className="nav-user-info-username">{username}</p>
                <p className="nav-user-info-info">{user?.level} уровень</p>
              </div>
            </div>
            <div className="nav-user-right">
              <div
                className="nav-user-exit nav-user-settings"
                title="Настройки"
                onClick={(event) => {
                  event.stopPropagation()
                  openAs('settings')
                }}
              >
                <span className="material-symbols-rounded">settings</span>
              </div>
              <div
                className="nav-user-exit"
                title="Выйти"
                onClick={(event) => {
                  event.stopPropagation()
                  signOut(dispatch)
                }}
              >
                <span className="material-symbols-rounded">logout</span>
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  )
}

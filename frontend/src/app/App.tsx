import { useCallback, useEffect, useRef, useState } from 'react'
import { appSocket } from './composition'
import { useAppDispatch, useAppSelector, useAppStore } from './hooks'
import { getRefreshToken } from '../api/tokens'
import { listen, takeWaitingLink } from '../bindings/shell'
import { handleDeepLink, opensPage } from '../features/deepLinks/deepLink'
import { DownloadManager } from '../features/downloads/DownloadManager'
import { InspectBlocker } from '../features/frame/InspectBlocker'
import { TitleBar } from '../features/frame/TitleBar'
import { AuthPage } from '../features/login/AuthPage'
import { NavigationBar } from '../features/navigation/NavigationBar'
import { PageBoundary } from '../features/navigation/PageBoundary'
import { PageRouter } from '../features/navigation/pages'
import { getUserInfo as loadUser } from '../features/session/getUserInfo'
import { useThemeRule } from '../features/theme/useThemeRule'
import { restoreLocalStorage } from '../persistence/localStorage'
import { loadWallpaper } from '../persistence/services'
import { logFailure } from '../shared/log'
import { cssImage } from '../shared/userPictures'
import { selectFullscreen, selectUserInfo } from '../features/common/commonSelectors'

export const DEEP_LINK_EVENT = 'deep-link://new-url'

export function App() {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const userInfo = useAppSelector(selectUserInfo)
  const fullscreen = useAppSelector(selectFullscreen)
  const [wallpaper, setWallpaper] = useState('')
  const signedIn = userInfo !== undefined && userInfo !== null

  const getUserInfo = useCallback(() => loadUser({ dispatch, getState: store.getState }), [dispatch, store])
  const signInUser = useCallback(() => loadUser({ dispatch, getState: store.getState, signIn: true }), [dispatch, store])
  // A link to a page that came while nobody was signed in, opened once someone is.
  const linkForSignedIn = useRef<unknown>(undefined)
  const onLink = useCallback(
    (payload: unknown) => {
      const known = selectUserInfo(store.getState())
      if (opensPage(payload) && (known === undefined || known === null)) linkForSignedIn.current = payload
      else handleDeepLink(payload, { dispatch, getUserInfo: signInUser })
    },
    [dispatch, store, signInUser],
  )

  useEffect(() => {
    restoreLocalStorage().catch((error) => logFailure('Не удалось восстановить настройки', error))
  }, [])

  useEffect(() => {
    const known = selectUserInfo(store.getState())
    if ((known === undefined || known === null) && getRefreshToken()) void getUserInfo()
  }, [userInfo, store, getUserInfo])

  useEffect(() => {
    let stop: (() => Promise<void>) | undefined
    let gone = false
    listen<unknown>(DEEP_LINK_EVENT, (event) => onLink(event.payload)).then(
      (unlisten) => {
        if (gone) {
          void unlisten().catch(() => undefined)
          return
        }
        stop = unlisten
        // The link that started the program, or came while the page loaded, reached no listener.
        takeWaitingLink().then(
          (link) => {
            if (link !== null && link !== undefined) onLink(link)
          },
          (error) => logFailure('Не удалось получить ссылку запуска:', error),
        )
      },
      (error) => logFailure('Не удалось подписаться на ссылки:', error),
    )
    return () => {
      gone = true
      void stop?.().catch(() => undefined)
    }
  }, [onLink])

  useEffect(() => {
    if (!signedIn || linkForSignedIn.current === undefined) return
    const payload = linkForSignedIn.current
    linkForSignedIn.current = undefined
    handleDeepLink(payload, { dispatch, getUserInfo: signInUser })
  }, [signedIn, dispatch, signInUser])

  useThemeRule()

  useEffect(() => {
    loadWallpaper().then(setWallpaper, () => undefined)
  }, [])

  useEffect(() => {
    if (signedIn) appSocket.start()
  }, [signedIn])

  return (
    <>
      {!fullscreen && <TitleBar />}
      <InspectBlocker />
      <DownloadManager />
      {signedIn ? (
        <div className="page fs">
          <div className="page_image" style={wallpaper ? { backgroundImage: cssImage(wallpaper) } : undefined} />
          <NavigationBar />
          <PageRouter wsRef={appSocket} />
        </div>
      ) : (
        <PageBoundary name="login">
          <AuthPage getUserInfo={signInUser} />
        </PageBoundary>
      )}
    </>
  )
}

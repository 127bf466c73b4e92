import { useEffect, useRef, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { logFailure } from '../../shared/log'
import { toggleWindowFullscreen } from '../common/windowFullscreen'
import { INITIAL_KODIK_STATE, progressReport, reduceKodikMessage, safeFrameAddress, type KodikState } from './kodikMessages'
import { selectCurrentAnime, selectFullscreen } from '../common/commonSelectors'

export const PROGRESS_INTERVAL_MS = 14_100
const TITLE_BAR_HEIGHT = 28

type Frame = { status: 'none' } | { status: 'shown'; address: string } | { status: 'refused' }

export function KodikPlayerPage() {
  const dispatch = useAppDispatch()
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id)
  const fullscreen = useAppSelector(selectFullscreen)
  const [frame, setFrame] = useState<Frame>({ status: 'none' })
  const frameRef = useRef<HTMLIFrameElement>(null)
  const state = useRef<KodikState>(INITIAL_KODIK_STATE)

  useEffect(() => {
    if (animeId === undefined) return
    let live = true
    setFrame({ status: 'none' })
    apiClient.get(apiPath`videos/kodiklink/${Number(animeId) || 0}`).then(
      (answer) => {
        if (!live) return
        const address = safeFrameAddress(answer.data)
        setFrame(address ? { status: 'shown', address } : { status: 'refused' })
        if (!address) console.error('Адрес плеера отклонён: нужен https')
      },
      (error) => logFailure('Ошибка загрузки плеера:', error),
    )
    return () => {
      live = false
    }
  }, [animeId])

  useEffect(() => {
    // Only the frame's own window speaks for the player.
    const onMessage = (event: MessageEvent) => {
      const source = frameRef.current?.contentWindow
      if (!source || event.source !== source) return
      state.current = reduceKodikMessage(state.current, event.data)
    }
    window.addEventListener('message', onMessage)
    return () => window.removeEventListener('message', onMessage)
  }, [])

  useEffect(() => {
    const timer = setInterval(() => {
      const report = progressReport(animeId, state.current)
      if (report) apiClient.post('episodes/saves/save', report).catch(() => undefined)
    }, PROGRESS_INTERVAL_MS)
    return () => clearInterval(timer)
  }, [animeId])

  const top = fullscreen ? 0 : TITLE_BAR_HEIGHT
  const height = fullscreen ? '100%' : `calc(100vh - ${TITLE_BAR_HEIGHT}px)`
  return (
    <>
      {frame.status === 'shown' && (
        <iframe ref={frameRef} className="iframe_player" src={frame.address} allowFullScreen style={{ border: 'none', top, height }} />
      )}
      {frame.status === 'refused' && <p className="loader_text">Для этого аниме нет доступного плеера</p>}
      <div className="iframe_player_overlay" style={{ top, height: `calc(100vh - ${TITLE_BAR_HEIGHT}px)` }}>
        <div className="iframe_player_overlay_fullscreen" onClick={() => void toggleWindowFullscreen(fullscreen, dispatch)} />
      </div>
    </>
  )
}

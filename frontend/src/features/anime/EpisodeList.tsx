import { useVirtualizer } from '@tanstack/react-virtual'
import { useCallback, useEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { openPlayer } from '../player/openPlayer'
import { logFailure } from '../../shared/log'
import type { Episode } from '../../shared/types'
import { setPageProps } from '../common/commonSlice'
import { DownloadDialog } from '../downloads/DownloadDialog'
import { EpisodeDownloadButton } from '../downloads/EpisodeDownloadButton'
import { Loader } from '../../widgets/Loader'
import { getCachedEpisodes, peekCachedEpisodes } from './episodesCache'
import { aheadFor, pageRequest } from './warmUp'
import { EpisodeRow, type EpisodeDownloadSlot } from './EpisodeRow'
import { isBlockedInRegion } from './region'
import { episodeListTint } from './tint'
import { selectCurrentAnime, selectInternetInfo } from '../common/commonSelectors'
import { sameJson } from '../../persistence/recordCache'
import { EPISODE_OVERSCAN, EPISODE_ROW_HEIGHT, EPISODE_SCROLL_MAX_VH, expectedScrollRect, observeLaidOutRect } from './episodeScroll'

export { EPISODE_OVERSCAN, EPISODE_ROW_HEIGHT } from './episodeScroll'
const MENU_LEFT = 180
const MENU_UP = 205

// The download button and dialog of each row, sharing the row's flag. The
// dialog covers the window, so it is drawn outside the row: a placed row is
// the box that fixed layers inside it would fill.
const episodeDownload: EpisodeDownloadSlot = ({ episode, dwDiagOpen, setDwDiagOpen }) => (
  <>
    <EpisodeDownloadButton episode={episode} setDwDiagOpen={setDwDiagOpen} />
    {createPortal(<DownloadDialog dwDiagOpen={dwDiagOpen} setDwDiagOpen={setDwDiagOpen} episode={episode} />, document.body)}
  </>
)

export function EpisodeList({ color }: { color: string }) {
  const dispatch = useAppDispatch()
  const anime = useAppSelector(selectCurrentAnime)
  const internetInfo = useAppSelector(selectInternetInfo)
  const animeId = anime?.id
  // The episodes the loading step asked for, or else read from the cache, are drawn with the first render.
  const [episodes, setEpisodes] = useState<{ id: number; list: Episode[]; ahead?: boolean }>(() => {
    const id = Number(animeId) || 0
    const ahead = id ? (aheadFor('episodes', id)?.settled ?? peekCachedEpisodes(id)) : undefined
    return ahead ? { id, list: ahead, ahead: true } : { id: 0, list: [] }
  })
  const shownEpisodes = useRef(episodes)
  shownEpisodes.current = episodes
  // On from the first render when there is a title to ask for: set in the
  // mount's effect, it would draw the page a second time before its first frame.
  const [loading, setLoading] = useState(() => Boolean(Number(animeId)) && !aheadFor('episodes', Number(animeId))?.settled)
  const [menu, setMenu] = useState<{ x: number; y: number } | undefined>()

  useEffect(() => {
    const id = Number(animeId)
    if (!id) return
    let live = true
    let answered = false
    const shown = () => (shownEpisodes.current.id === id ? shownEpisodes.current.list : undefined)
    const settled = aheadFor('episodes', id)?.settled
    if (!(shownEpisodes.current.ahead && shown())) {
      void getCachedEpisodes(id).then((cached) => {
        if (live && !answered) setEpisodes({ id, list: cached })
      })
    }
    if (!settled) setLoading(true)
    pageRequest('episodes', id)
      .then(
        (list) => {
          answered = true
          // The same list again would only draw every row once more.
          if (live && !sameJson(shown(), list)) setEpisodes({ id, list })
        },
      )
      .catch((error) => logFailure('Ошибка загрузки эпизодов:', error))
      .finally(() => {
        if (live) setLoading(false)
      })
    return () => {
      live = false
    }
  }, [animeId])

  const list = episodes.id === Number(animeId) ? episodes.list : []

  const watch = useCallback(
    (episode: Episode) => {
      const id = Number(animeId) || 0
      dispatch(setPageProps({ id, watch_save: { animeId: id, episode: episode.number, time: 0 } }))
      openPlayer(dispatch)
    },
    [dispatch, animeId],
  )
  const toggleMenu = useCallback((position: { x: number; y: number }) => {
    setMenu((open) => (open ? undefined : position))
  }, [])

  const blocked = isBlockedInRegion(internetInfo, anime)
  return (
    <div className="immersive-list-anime-page-episodes" style={{ background: episodeListTint(color) }}>
      {loading && (
        <div className="immersive-list-anime-page-episodes-loader">
          <Loader size={33} color="#888" />
          <p className="loader_text">Эпизоды еще загружаются...</p>
        </div>
      )}
      {blocked ? (
        <div className="immersive-list-anime-page-episodes-loader">
          <span className="material-symbols-rounded" style={{ marginRight: 5, color: '#888' }}>
            error
          </span>
          <p className="loader_text">Это аниме заблокировано в вашей стране :(</p>
        </div>
      ) : (
        // A list that was empty starts its rows afresh: the box's expected size is taken once.
        <EpisodeRows key={list.length > 0 ? 'rows' : 'none'} list={list} onWatch={watch} onMenu={toggleMenu} />
      )}
      {menu && (
        <div className="ilap-episode-context-menu" style={{ left: menu.x - MENU_LEFT, top: menu.y - MENU_UP }}>
          <p className="loader_text">тут покашта нет кнопок :((</p>
          <p className="loader_text">но мы их добавим потом</p>
        </div>
      )}
    </div>
  )
}

/** The rows that are in view and a few around them, in the list's scroll box. */
function EpisodeRows({ list, onWatch, onMenu }: { list: Episode[]; onWatch: (episode: Episode) => void; onMenu: (position: { x: number; y: number }) => void }) {
  const scroller = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({
    count: list.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => EPISODE_ROW_HEIGHT,
    overscan: EPISODE_OVERSCAN,
    initialRect: expectedScrollRect(list.length, window.innerHeight),
    observeElementRect: observeLaidOutRect,
  })
  return (
    <div ref={scroller} className="immersive-list-anime-page-episodes-scroll" style={{ maxHeight: `${EPISODE_SCROLL_MAX_VH}vh`, overflowY: 'auto' }}>
      <div style={{ height: virtualizer.getTotalSize(), width: '100%', position: 'relative' }}>
        {virtualizer.getVirtualItems().map((row) => {
          const episode = list[row.index]
          return (
            <div
              key={'anime_page_ep_' + episode.ID}
              style={{ position: 'absolute', top: 0, left: 0, width: '100%', height: EPISODE_ROW_HEIGHT, transform: `translateY(${row.start}px)` }}
            >
              <EpisodeRow episode={episode} index={row.index} onWatch={onWatch} onMenu={onMenu} download={episodeDownload} />
            </div>
          )
        })}
      </div>
    </div>
  )
}

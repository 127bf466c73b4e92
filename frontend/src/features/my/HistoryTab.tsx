import { useEffect, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import type { AppDispatch } from '../../app/store'
import { openPlayer } from '../player/openPlayer'
import { formatDuration } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import type { Anime, EpisodeSave } from '../../shared/types'
import { cssImage } from '../../shared/userPictures'
import { setCurrentAnime, setPageProps } from '../common/commonSlice'
import { loadWatchHistory, saveWatchHistory } from './caches'
import { getAnimesByIds, getWatchHistory, historyTitleIds } from './requests'
import { TabHeading } from './TabHeading'

/** The watched share as a width, or none when the episode's length is 0. */
export function shadeWidth(time: number, duration: number | undefined): string | undefined {
  if (!duration) return undefined
  return `${(time / duration) * 100}%`
}

/** Continues watching where the entry stopped. */
export function continueWatching(dispatch: AppDispatch, entry: EpisodeSave, anime: Anime | undefined) {
  dispatch(setCurrentAnime(anime))
  dispatch(
    setPageProps({
      id: entry.anime_id,
      watch_save: { animeId: entry.episode.anime_id ?? entry.anime_id, episode: entry.episode.number, time: entry.time },
    }),
  )
  openPlayer(dispatch)
}

function HistoryEntry({ entry, anime, dispatch }: { entry: EpisodeSave; anime: Anime | undefined; dispatch: AppDispatch }) {
  const width = shadeWidth(entry.time, entry.duration)
  return (
    <div className="history_el" onClick={() => continueWatching(dispatch, entry, anime)}>
      {width !== undefined && <div className="history_el_b" style={{ width }} />}
      <div className="history_el_poster" style={anime?.poster ? { backgroundImage: cssImage(anime.poster) } : undefined} />
      <div className="history_el_info">
        <p className="history_el_anime_title">{anime?.titles?.russian ?? ''}</p>
        <p className="history_el_anime_desc">{`${entry.episode.number} эпизод, ${entry.translation ?? ''}`}</p>
      </div>
      <div className="history_el_times">
        <span className="history_times_time">{formatDuration(entry.time)}</span>
        <span className="history_times_sep">/</span>
        <span className="history_times_time">{formatDuration(entry.duration)}</span>
      </div>
    </div>
  )
}

export function HistoryTab() {
  const dispatch = useAppDispatch()
  const [entries, setEntries] = useState<EpisodeSave[]>([])
  const [animes, setAnimes] = useState<Anime[]>([])
  const [loading, setLoading] = useState(true)

  useEffect(() => {
    let live = true
    let answered = false
    void loadWatchHistory().then((cached) => {
      if (!live || answered || !cached) return
      setEntries(cached.history)
      setAnimes(cached.animes)
    })
    const load = async () => {
      const fresh = await getWatchHistory()
      answered = true
      if (live) setEntries(fresh)
      const titles = await getAnimesByIds(historyTitleIds(fresh))
      if (live) {
        setAnimes(titles)
        setLoading(false)
      }
      void saveWatchHistory(fresh, titles)
    }
    // A failure leaves the spinner and what was shown.
    load().catch((error) => logFailure('Ошибка загрузки истории:', error))
    return () => {
      live = false
    }
  }, [])

  return (
    <>
      <TabHeading text="История просмотра" loading={loading} />
      <div className="index-block-content history-block-content">
        {entries.map((entry, i) => (
          <HistoryEntry
            key={`${String(entry.ID)}-${i}`}
            entry={entry}
            anime={animes.find((anime) => anime?.id === entry.anime_id)}
            dispatch={dispatch}
          />
        ))}
      </div>
    </>
  )
}

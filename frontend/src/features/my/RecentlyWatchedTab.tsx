import { useEffect, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Anime } from '../../shared/types'
import { AnimeCard } from '../../widgets/AnimeCard'
import { loadRecentlyWatched, saveRecentlyWatched } from './caches'
import { getRecentlyWatched } from './requests'
import { TabHeading } from './TabHeading'

export function RecentlyWatchedTab() {
  const dispatch = useAppDispatch()
  const [animes, setAnimes] = useState<Anime[]>([])
  const [loading, setLoading] = useState(true)

  useEffect(() => {
    let live = true
    // A slow cache read must not cover an answer that came first.
    let answered = false
    void loadRecentlyWatched().then((cached) => {
      if (live && !answered) setAnimes(cached)
    })
    getRecentlyWatched().then(
      (fresh) => {
        answered = true
        if (live) {
          setAnimes(fresh)
          setLoading(false)
        }
        void saveRecentlyWatched(fresh)
      },
      (error) => {
        logFailure('Ошибка загрузки недавних:', error)
        if (live) setLoading(false)
      },
    )
    return () => {
      live = false
    }
  }, [])

  return (
    <>
      <TabHeading text="Недавно смотрели" loading={loading} />
      <div className="index-block-content">
        {animes.map((anime, i) => (
          <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
        ))}
      </div>
    </>
  )
}

import { useCallback, useEffect, useRef, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Anime } from '../../shared/types'
import { getFolderItems } from '../folders/folders'
import { AnimeCard } from '../../widgets/AnimeCard'
import { Loader } from '../../widgets/Loader'
import { TabHeading } from './TabHeading'

export function FolderTab({ title }: { title: string }) {
  const dispatch = useAppDispatch()
  const [animes, setAnimes] = useState<Anime[]>([])
  const [count, setCount] = useState(0)
  const [lastPage, setLastPage] = useState(0)
  const [loading, setLoading] = useState(false)
  // Each choice of a folder starts a new visit: answers and guards of an
  // earlier visit, even one of the same folder, change nothing.
  const visit = useRef(0)
  const busy = useRef(false)

  const load = useCallback((page: number) => {
    if (busy.current) return
    const mine = visit.current
    busy.current = true
    setLoading(true)
    setLastPage(page)
    getFolderItems(title, page)
      .then(
        (answer) => {
          if (visit.current !== mine) return
          setCount(answer.count)
          setAnimes((before) => [...before, ...answer.items.map((item) => item.anime)])
        },
        (error) => logFailure('Ошибка загрузки папки:', error),
      )
      .finally(() => {
        if (visit.current !== mine) return
        busy.current = false
        setLoading(false)
      })
  }, [title])

  useEffect(() => {
    busy.current = false
    setAnimes([])
    setCount(0)
    load(0)
    return () => {
      visit.current += 1
    }
  }, [load])

  return (
    <>
      <TabHeading text={title} loading={loading} />
      <div className="index-block-content">
        {animes.map((anime, i) => (
          <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
        ))}
      </div>
      {animes.length > 0 && animes.length < count && (
        <button className="load_more_button" onClick={() => load(lastPage + 1)}>
          Загрузить больше
          {loading && <Loader size={22} />}
        </button>
      )}
    </>
  )
}

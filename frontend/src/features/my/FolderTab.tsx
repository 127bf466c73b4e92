import { useCallback, useEffect, useRef, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Anime } from '../../shared/types'
import { getFolderItems } from '../folders/folders'
import { AnimeCard } from '../index/AnimeCard'
import { Loader } from '../navigation/Loader'
import { TabHeading } from './TabHeading'

export function FolderTab({ title }: { title: string }) {
  const dispatch = useAppDispatch()
  const [animes, setAnimes] = useState<Anime[]>([])
  const [count, setCount] = useState(0)
  const [lastPage, setLastPage] = useState(0)
  const [loadingFolder, setLoadingFolder] = useState<string | undefined>()
  // The folder shown and the folder whose page is being asked for, read by answers that come late.
  const shown = useRef(title)
  const busy = useRef<string | undefined>(undefined)

  const load = useCallback((folder: string, page: number) => {
    if (busy.current === folder) return
    busy.current = folder
    setLoadingFolder(folder)
    setLastPage(page)
    getFolderItems(folder, page)
      .then(
        (answer) => {
          if (shown.current !== folder) return
          setCount(answer.count)
          setAnimes((before) => [...before, ...answer.items.map((item) => item.anime)])
        },
        (error) => logFailure('Ошибка загрузки папки:', error),
      )
      .finally(() => {
        if (busy.current !== folder) return
        busy.current = undefined
        setLoadingFolder(undefined)
      })
  }, [])

  useEffect(() => {
    shown.current = title
    setAnimes([])
    setCount(0)
    load(title, 0)
  }, [title, load])

  const loading = loadingFolder === title
  return (
    <>
      <TabHeading text={title} loading={loading} />
      <div className="index-block-content">
        {animes.map((anime, i) => (
          <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
        ))}
      </div>
      {animes.length > 0 && animes.length < count && (
        <button className="load_more_button" onClick={() => load(title, lastPage + 1)}>
          Загрузить больше
          {loading && <Loader size={22} />}
        </button>
      )}
    </>
  )
}

import { useEffect, useRef, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Anime, Folder } from '../../shared/types'
import { setPage, setPageProps } from '../common/commonSlice'
import { addToFolder, getFolder, removeFromFolder, sortFolders, TRACKING_FOLDER } from '../folders/folders'
import { pageRequest } from './warmUp'
import { holdsFolder, replayChanges, undoAdd, undoRemove, withFolder, withoutFolder, type FolderChange } from './folderChanges'
import { inertWhile } from '../../shared/inert'

type View = 'menu' | 'folders'

export function AnimeMoreMenu({ anime }: { anime: Anime }) {
  const dispatch = useAppDispatch()
  const animeId = Number(anime.id)
  const [open, setOpen] = useState(false)
  const [view, setView] = useState<View>('menu')
  const [tracking, setTracking] = useState(false)
  const [allFolders, setAllFolders] = useState<Folder[]>([])
  const [animeFolders, setAnimeFolders] = useState<Folder[]>([])
  // Changes read and write the list at once, not at the next render.
  const foldersNow = useRef<Folder[]>([])
  const changeFolders = (change: (list: Folder[]) => Folder[]) => {
    foldersNow.current = change(foldersNow.current)
    setAnimeFolders(foldersNow.current)
  }
  // Changes made before the title's folders arrive are replayed onto them.
  const early = useRef<FolderChange[] | undefined>([])
  // Changes started for one title never land on another.
  const shownId = useRef(animeId)
  shownId.current = animeId

  useEffect(() => {
    if (!animeId) return
    let live = true
    early.current = []
    pageRequest('myFolders', animeId).then(
      (folders) => live && setAllFolders(sortFolders([...folders])),
      (error) => logFailure('Ошибка загрузки папок:', error),
    )
    pageRequest('titleFolders', animeId).then(
      (folders) => {
        if (!live) return
        const shown = replayChanges(folders, early.current ?? [])
        early.current = undefined
        changeFolders(() => shown)
        setTracking(holdsFolder(shown, TRACKING_FOLDER))
      },
      (error) => logFailure('Ошибка загрузки папок аниме:', error),
    )
    return () => {
      live = false
    }
  }, [animeId])

  const forThisTitle = (id: number) => shownId.current === id

  async function add(folder: Folder): Promise<boolean> {
    const id = animeId
    const change: FolderChange = { kind: 'add', folder }
    early.current?.push(change)
    changeFolders((list) => withFolder(list, folder))
    try {
      await addToFolder(folder.title, id)
    } catch (error) {
      logFailure('Ошибка добавления в папку:', error)
      early.current = early.current?.filter((known) => known !== change)
      if (forThisTitle(id)) changeFolders((list) => undoAdd(list, folder))
      return false
    }
    if (folder.title === TRACKING_FOLDER && forThisTitle(id)) setTracking(true)
    return true
  }

  async function remove(title: string): Promise<boolean> {
    const id = animeId
    const { list, removed } = withoutFolder(foldersNow.current, title)
    const change: FolderChange = { kind: 'remove', title }
    early.current?.push(change)
    changeFolders(() => list)
    try {
      await removeFromFolder(title, id)
    } catch (error) {
      logFailure('Ошибка удаления из папки:', error)
      early.current = early.current?.filter((known) => known !== change)
      if (forThisTitle(id)) changeFolders((now) => undoRemove(now, title, removed))
      return false
    }
    if (title === TRACKING_FOLDER && forThisTitle(id)) setTracking(false)
    return true
  }

  async function toggleTracking() {
    const id = animeId
    const was = tracking
    setTracking(!was)
    let ok = false
    try {
      const folder = await getFolder(TRACKING_FOLDER)
      ok = was ? await remove(folder.title) : await add(folder)
    } catch (error) {
      logFailure('Ошибка папки отслеживания:', error)
    }
    if (!ok && forThisTitle(id)) setTracking(was)
  }

  const toggleOpen = () => {
    setOpen((now) => !now)
    setView('menu')
  }
  const close = () => {
    setOpen(false)
    setView('menu')
  }

  return (
    <div className="anime_more_button_cont">
      <button className={open ? 'watch_button2 watch_button3 open' : 'watch_button2 watch_button3'} onClick={toggleOpen}>
        <span className="material-symbols-rounded">more_horiz</span>
      </button>
      <div style={{ width: 38, height: 38 }} />
      {open && <div className="anime_more_button_close" onClick={close} />}
      <div className={'anime_more_button_menu ' + (open ? view : 'hidden')} {...inertWhile(!open)}>
        {view === 'menu' ? (
          <>
            <button className="anime_more_button_menu_button" onClick={() => void toggleTracking()}>
              {tracking ? 'Перестать отслеживать' : 'Отслеживать'}
            </button>
            <button className="anime_more_button_menu_button" onClick={() => setView('folders')}>
              Добавить в папку
            </button>
            <button
              className="anime_more_button_menu_button"
              onClick={() => {
                dispatch(setPageProps({ id: animeId }))
                dispatch(setPage({ page: 'watch-together' }))
              }}
            >
              Смотреть вместе
            </button>
          </>
        ) : (
          <>
            <button className="anime_more_button_menu_button" onClick={() => setView('menu')}>
              Назад
            </button>
            {allFolders.map((folder, i) => {
              const holds = holdsFolder(animeFolders, folder.title)
              return (
                <button
                  key={`${folder.title}-${i}`}
                  className="anime_more_button_menu_button"
                  onClick={() => void (holds ? remove(folder.title) : add(folder))}
                >
                  <span className="material-symbols-rounded">{holds ? 'remove' : 'add'}</span>
                  <span className="anime_more_button_menu_button_title">{folder.title}</span>
                </button>
              )
            })}
          </>
        )}
      </div>
    </div>
  )
}

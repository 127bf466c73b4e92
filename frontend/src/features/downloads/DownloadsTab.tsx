import { useCallback, useEffect, useState, type MouseEvent } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { DownloadedEpisode, DownloadTask, FragRecord } from '../../shared/types'
import { setCurrentAnime, setPage, setPageProps } from '../common/commonSlice'
import { cancelTask } from '../videos/videosSlice'
import { deleteStoredFiles, loadDownloadedEpisodes, loadFragRecords, removeDownloadedEpisode } from './downloadFiles'
import { taskPercent } from './downloadManager'
import { selectDownloadStalls, selectDownloadTasks } from '../videos/videosSelectors'

export const DOWNLOADS_HINT =
  '💡 Подсказка: Не обязательно ждать полного скачивания серии — вы можете смотреть её сразу. То, что уже загружено, воспроизводится с диска, а недостающие фрагменты подгружаются с сервера. Но обратите внимание: если вы начнёте просмотр этой серии, то ее загрузка остановится.'

export interface FragGroup {
  title: string
  records: FragRecord[]
}

/**
 * Stored files grouped by the task that stored them, in order of first
 * appearance, without the groups of downloaded episodes and of listed tasks.
 */
export function partialGroups(
  records: readonly FragRecord[],
  downloaded: readonly Pick<DownloadedEpisode, 'title'>[],
  tasks: readonly Pick<DownloadTask, 'title'>[],
): FragGroup[] {
  const known = new Set<string>([...downloaded.map((e) => e.title), ...tasks.map((t) => t.title)])
  const groups = new Map<string, FragRecord[]>()
  for (const record of records) {
    if (known.has(record.epTitle)) continue
    const group = groups.get(record.epTitle)
    if (group) group.push(record)
    else groups.set(record.epTitle, [record])
  }
  return [...groups].map(([title, list]) => ({ title, records: list }))
}

const untitled = (title: string | undefined) => title || 'Без названия'

function Icon({ name }: { name: string }) {
  return <span className="material-symbols-rounded">{name}</span>
}

/** The tab "downloads" of page "my". */
export function DownloadsTab() {
  const dispatch = useAppDispatch()
  const tasks = useAppSelector(selectDownloadTasks)
  const stalls = useAppSelector(selectDownloadStalls)
  const [downloaded, setDownloaded] = useState<DownloadedEpisode[]>([])
  const [records, setRecords] = useState<FragRecord[]>([])

  const readGroups = useCallback(async () => setRecords(await loadFragRecords()), [])

  useEffect(() => {
    let gone = false
    void Promise.all([loadDownloadedEpisodes(), loadFragRecords()]).then(([episodes, frags]) => {
      if (gone) return
      setDownloaded(episodes)
      setRecords(frags)
    })
    return () => {
      gone = true
    }
  }, [tasks])

  const openAnime = (animeId: number) => {
    dispatch(setCurrentAnime(undefined))
    dispatch(setPageProps({ id: animeId }))
    dispatch(setPage({ page: 'anime' }))
  }

  const button = (icon: string, onClick: () => void, tooltip?: string) => (
    <div
      className="dw-episode-button"
      title={tooltip}
      onClick={(event: MouseEvent) => {
        event.stopPropagation()
        onClick()
      }}
    >
      <Icon name={icon} />
    </div>
  )

  const deleteGroup = async (title: string) => {
    try {
      await deleteStoredFiles((await loadFragRecords()).filter((record) => record.epTitle === title))
    } catch (error) {
      logFailure('Не удалось удалить файлы:', error)
    }
    await readGroups()
  }

  const deleteEpisode = async (entry: DownloadedEpisode) => {
    setDownloaded(await removeDownloadedEpisode(entry))
    await deleteGroup(entry.title)
  }

  const running = tasks.filter((task) => task.done !== true)
  const partial = partialGroups(records, downloaded, tasks)

  return (
    <>
      <p className="index-page-block-title wl">Скачивается</p>
      <div className="downloads_block">
        {running.map((task) => (
          <div className="downloads_block_el" key={task.title} onClick={() => openAnime(task.anime_id)}>
            <p className="downloads_el_title">{task.title}</p>
            <p className="downloads_el_title">{taskPercent(task)}%</p>
            {stalls[task.title] && <p className="downloads_el_title">{stalls[task.title]}</p>}
            {button('stop', () => dispatch(cancelTask(task)), 'Остановить')}
          </div>
        ))}
      </div>
      <p className="index-page-block-title wl">Скачано</p>
      <div className="downloads_block">
        {downloaded.map((entry, i) => (
          <div className="downloads_block_el" key={`${entry.title}\u0000${i}`} onClick={() => openAnime(entry.anime_id)}>
            <p className="downloads_el_title">{untitled(entry.title)}</p>
            {button('delete', () => void deleteEpisode(entry))}
          </div>
        ))}
      </div>
      <p className="index-page-block-title wl">Скачано частично</p>
      <div className="downloads_block">
        {partial.map((group) => (
          <div className="downloads_block_el" key={group.title}>
            <p className="downloads_el_title">{untitled(group.title)}</p>
            {button('delete', () => void deleteGroup(group.title))}
          </div>
        ))}
      </div>
      <p className="download_page_hint">{DOWNLOADS_HINT}</p>
    </>
  )
}

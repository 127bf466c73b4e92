import { useEffect, useMemo, useState, type Dispatch, type SetStateAction } from 'react'
import { useAppDispatch, useAppStore } from '../../app/hooks'
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { downloadTaskTitle } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import type { DownloadedEpisode, Episode, TranslationListEntry } from '../../shared/types'
import { cacheSources, getDownloadSources, MIN_SOURCE_LENGTH } from '../player/sources'
import { addDownloadTask, setTasksToCancel } from '../videos/videosSlice'
import { loadDownloadedEpisodes } from './downloadFiles'
import { cancelsAfterStart } from './downloadManager'
import { selectCurrentAnime } from '../common/commonSelectors'
import { selectTasksToCancel } from '../videos/videosSelectors'

export const DIALOG_GREETING = 'эта менюшка сейчас выглядит плохо, но может быть мы ее когда нибудь переделаем'
export const BETA_TEXT =
  'Внимание: Эта функция находится в стадии бета-тестирования. Некоторые элементы могут работать некорректно или нестабильно.'

export interface DownloadDialogProps {
  dwDiagOpen: boolean
  setDwDiagOpen: Dispatch<SetStateAction<boolean>>
  episode: Episode
}

const isEntry = (value: unknown): value is TranslationListEntry =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as TranslationListEntry).episode === 'number' &&
  typeof (value as TranslationListEntry).translation === 'string' &&
  typeof (value as TranslationListEntry).quality === 'number'

/** The row's episode's entries of the translation list; anything malformed is left out. */
export function episodeEntries(answer: unknown, episodeNumber: number): TranslationListEntry[] {
  if (!Array.isArray(answer)) return []
  return answer.filter(isEntry).filter((entry) => entry.episode === episodeNumber)
}

export function translationNames(entries: readonly TranslationListEntry[]): string[] {
  return [...new Set(entries.map((entry) => entry.translation))]
}

/** In list order, repeats included. */
export function qualitiesOf(entries: readonly TranslationListEntry[], translation: string): number[] {
  return entries.filter((entry) => entry.translation === translation).map((entry) => entry.quality)
}

/** What the user has yet to choose before a download can start, or undefined. */
export function missingChoice(translation: string, quality: number): string | undefined {
  if (translation === '') return 'Сначала выберите озвучку'
  if (!quality) return 'Сначала выберите качество'
  return undefined
}

export function DownloadDialog({ dwDiagOpen, setDwDiagOpen, episode }: DownloadDialogProps) {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const [translation, setTranslation] = useState('')
  const [quality, setQuality] = useState(0)
  const [message, setMessage] = useState(DIALOG_GREETING)
  const [entries, setEntries] = useState<TranslationListEntry[]>([])
  const [downloaded, setDownloaded] = useState<DownloadedEpisode[]>([])
  const [tab, setTab] = useState<'new' | 'done'>('new')

  useEffect(() => {
    const animeId = selectCurrentAnime(store.getState())?.id
    let gone = false
    void loadDownloadedEpisodes().then((list) => {
      if (gone) return
      const mine = list.filter((entry) => entry.anime_id === animeId)
      // Every row's dialog reads the list as the page opens: none of them is drawn again for nothing.
      setDownloaded((former) => (mine.length === 0 && former.length === 0 ? former : mine))
    })
    return () => {
      gone = true
    }
  }, [store])

  useEffect(() => {
    const animeId = selectCurrentAnime(store.getState())?.id
    if (!dwDiagOpen || animeId === undefined) return
    let gone = false
    apiClient.get(apiPath`kodik/velmora/list/${animeId}`).then(
      (answer) => {
        if (!gone) setEntries(episodeEntries(answer.data, episode.number))
      },
      (error) => logFailure('Не удалось получить список озвучек:', error),
    )
    return () => {
      gone = true
    }
  }, [dwDiagOpen, episode.number, store])

  // Taken from the list as it is drawn: kept as state set by an effect, every
  // row's dialog would draw a second time before the page's first frame.
  const qualities = useMemo(() => qualitiesOf(entries, translation), [entries, translation])

  const close = () => setDwDiagOpen(false)

  const start = async () => {
    const anime = selectCurrentAnime(store.getState())
    if (!anime) return
    // Nothing to look for yet: say which choice is missing rather than "Ошибка".
    const missing = missingChoice(translation, quality)
    if (missing) {
      setMessage(missing)
      return
    }
    const title = downloadTaskTitle(anime, episode, translation, quality)
    dispatch(setTasksToCancel(cancelsAfterStart(selectTasksToCancel(store.getState()), title)))
    let sources
    try {
      sources = await getDownloadSources(anime.id, episode.number, translation, '')
    } catch (error) {
      logFailure('Не удалось получить источники:', error)
      sources = [] as Awaited<ReturnType<typeof getDownloadSources>>
    }
    void cacheSources(anime.id, episode.number, translation, sources)
    const source = sources.find((s) => s.quality === quality && typeof s.src === 'string' && s.src.length > MIN_SOURCE_LENGTH)
    if (!source) {
      setMessage('Ошибка')
      return
    }
    dispatch(
      addDownloadTask({
        title,
        src: source.src,
        anime_id: anime.id,
        episode: episode.number,
        translation,
        quality,
        fragsDone: 0,
        fragsAll: 999,
      }),
    )
    close()
    setMessage('')
  }

  if (!dwDiagOpen) return null
  const choice = (chosen: boolean) => (chosen ? 'diag-button accent' : 'diag-button')

  return (
    // The dialog sits inside its episode row, whose own click opens the player.
    <div
      className="diag"
      onClick={(event) => {
        event.stopPropagation()
        close()
      }}
    >
      <div className="diag-window" onClick={(event) => event.stopPropagation()}>
        <div className="diag-header">
          <button onClick={() => setTab('new')}>
            <span className="material-symbols-rounded" style={{ marginRight: 4 }}>download</span>
            Новая загрузка
          </button>
          <button onClick={() => setTab('done')}>
            <span className="material-symbols-rounded" style={{ marginRight: 4 }}>download_done</span>
            Скачанное
          </button>
        </div>
        {tab === 'done' ? (
          <div className="diag-list">
            {downloaded.map((entry, i) => (
              <div className="diag-downloaded" key={i}>
                <p className="diag-downloaded-episode">{entry.episode} эпизод</p>
                <p className="diag-downloaded-episode">
                  {entry.translation}, {entry.quality}p
                </p>
              </div>
            ))}
          </div>
        ) : (
          <>
            <p className="diag-title">Выберите озвучку:</p>
            <div className="diag-choose-line">
              {translationNames(entries).map((name) => (
                <button key={name} className={choice(name === translation)} onClick={() => setTranslation(name)}>
                  {name}
                </button>
              ))}
            </div>
            <div className="diag-sep" />
            <p className="diag-title">Выберите качество:</p>
            <div className="diag-choose-line" style={{ scrollbarWidth: 'none' }}>
              {qualities.map((q, i) => (
                <button key={i} className={choice(q === quality)} onClick={() => setQuality(q)}>
                  {q}p
                </button>
              ))}
            </div>
            <div className="diag-sep" />
            <div className="diag-choose-line diag-buttons">
              <button className="diag-button" onClick={close}>
                Отмена
              </button>
              <button className="diag-button accent" onClick={() => void start()}>
                Скачать
              </button>
            </div>
          </>
        )}
        {message !== '' && (
          <p className="loader_text" style={{ maxWidth: 300 }}>
            {message}
          </p>
        )}
        <p className="beta_text" style={{ maxWidth: 300, marginTop: 15 }}>
          {BETA_TEXT}
        </p>
      </div>
    </div>
  )
}

import { useEffect, useRef, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { savePreferredTranslation } from '../../persistence/settings'
import type { DownloadedEpisode, Episode, TranslationEntry } from '../../shared/types'
import { setCurrentEpisode, setCurrentQuality, setCurrentTranslation, setPage } from '../common/commonSlice'
import { loadDownloadedEpisodes } from '../downloads/downloadFiles'
import type { Fade } from './fade'
import { fadeOpacity } from './fade'
import { QualityTag } from './QualityTag'
import { compareTranslations, OWN_SOURCE_NAME, qualityLabel } from './sources'
import type { SettingsMenuState } from './playerTypes'
import { selectCurrentAnime, selectCurrentEpisode, selectCurrentQualities, selectCurrentQuality, selectCurrentTranslation } from '../common/commonSelectors'

export const SPEEDS = [0.25, 0.5, 1, 1.25, 1.5, 2]
const OWN_CLASS_STATES: SettingsMenuState[] = ['speed', 'quality', 'other', 'episodes', 'translations']

export function settingsPanelClass(state: SettingsMenuState): string {
  return OWN_CLASS_STATES.includes(state) ? `settings video_obj ${state}` : 'settings video_obj'
}

/** Downloaded entries of this anime (and translation, when given); a failed read counts as none. */
function useDownloadedEntries(animeId: number | undefined, title: string | undefined): DownloadedEpisode[] {
  const [entries, setEntries] = useState<DownloadedEpisode[]>([])
  useEffect(() => {
    let live = true
    void loadDownloadedEpisodes()
      .then((list) => list.filter((d) => d.anime_id === animeId && (title === undefined || d.translation === title)))
      .catch(() => [])
      .then((list) => {
        if (live) setEntries(list)
      })
    return () => {
      live = false
    }
  }, [animeId, title])
  return entries
}

const hasQuality = (entry: TranslationEntry | undefined, quality: number) =>
  Array.isArray(entry?.quals) && entry.quals.some((q) => q.quality === quality)

function QualityTags({ entry }: { entry: TranslationEntry | undefined }) {
  return (
    <>
      {hasQuality(entry, 2160) && (
        <div className="episode_button_info_tag" style={{ background: 'rgb(255,124,152)', color: 'black' }}>
          4K
        </div>
      )}
      {hasQuality(entry, 1080) && (
        <div className="episode_button_info_tag" style={{ background: 'rgba(248,178,193,0.47)', color: '#eee' }}>
          1080p
        </div>
      )}
    </>
  )
}

function DownloadTag({ minHeight }: { minHeight: number }) {
  return (
    <div className="episode_button_info_tag" style={{ background: '#05ad61', minHeight }}>
      <span className="material-symbols-rounded" style={{ fontSize: 8 }}>
        download_done
      </span>
    </div>
  )
}

export function PlayerEpisodeList({ episodesInfo }: { episodesInfo: readonly Episode[] }) {
  const dispatch = useAppDispatch()
  const anime = useAppSelector(selectCurrentAnime)
  const current = useAppSelector(selectCurrentEpisode)
  const translation = useAppSelector(selectCurrentTranslation)
  const downloaded = useDownloadedEntries(anime?.id, translation?.title)
  return (
    <>
      {episodesInfo.map((episode, i) => {
        const entry = (episode.translations ?? []).find((t) => t.title === translation?.title)
        const active = current?.ID === episode.ID
        return (
          <div
            key={String(episode.ID)}
            className={active ? 'button episode_button active' : 'button episode_button'}
            onClick={() => dispatch(setCurrentEpisode(episode))}
          >
            <div className="episode_button_pre">{i + 1}</div>
            <div className="episode_button_image_block">
              <div className="episode_button_image">
                <img src={episode.picture} alt="pic" />
                <div className="episode_button_image_tags">
                  <QualityTags entry={entry} />
                  {downloaded.some((d) => d.episode === episode.number) && <DownloadTag minHeight={12} />}
                </div>
              </div>
              <div className="episode_button_info">
                <p>{episode.number} эпизод</p>
                <p>{episode.season ?? 1} сезон</p>
              </div>
            </div>
            {active && <p className="episode_button_picked">Выбрано</p>}
          </div>
        )
      })}
    </>
  )
}

export function PlayerTranslationList() {
  const dispatch = useAppDispatch()
  const anime = useAppSelector(selectCurrentAnime)
  const episode = useAppSelector(selectCurrentEpisode)
  const current = useAppSelector(selectCurrentTranslation)
  const downloaded = useDownloadedEntries(anime?.id, undefined)
  // Store lists are frozen: sort a copy.
  const sorted = [...(episode?.translations ?? [])].sort(compareTranslations)
  const groups = [
    { source: OWN_SOURCE_NAME, list: sorted.filter((t) => Array.isArray(t.quals) && t.quals.length > 0) },
    { source: 'Kodik', list: sorted.filter((t) => !Array.isArray(t.quals) || t.quals.length === 0) },
  ]
  return (
    <>
      {groups.map(({ source, list }, g) =>
        list.length === 0 ? null : (
          <div key={source} style={g > 0 && groups[0].list.length > 0 ? { marginTop: 16 } : undefined}>
            <p className="translations_category_title">Источник: {source}</p>
            {list.map((entry) => {
              const active = entry.title === current?.title
              return (
                <div
                  key={entry.title}
                  className={active ? 'button episode_button active' : 'button episode_button'}
                  onClick={() => {
                    dispatch(setCurrentTranslation(entry))
                    savePreferredTranslation(episode?.anime_id ?? 0, entry.title)
                  }}
                >
                  <div className="episode_button_info">
                    <div className="episode_button_info_title_block">
                      <p className="episode_button_info_title">{entry.title}</p>
                      <div className="episode_button_info_tags">
                        <QualityTags entry={entry} />
                        {downloaded.some((d) => d.translation === entry.title) && <DownloadTag minHeight={14} />}
                      </div>
                    </div>
                    <p>{entry.note === 'subtitles' ? 'Субтитры' : 'Озвучка'}</p>
                  </div>
                  {active && <p className="episode_button_picked">Выбрано</p>}
                </div>
              )
            })}
          </div>
        ),
      )}
    </>
  )
}

export interface PlayerSettingsMenuProps {
  settingsMenuState: SettingsMenuState
  setSettingsMenuState: (state: SettingsMenuState) => void
  fade: Fade
  speed: number
  setSpeed: (speed: number) => void
  episodesInfo: readonly Episode[]
}

export function PlayerSettingsMenu({ settingsMenuState, setSettingsMenuState, fade, speed, setSpeed, episodesInfo }: PlayerSettingsMenuProps) {
  const dispatch = useAppDispatch()
  const qualities = useAppSelector(selectCurrentQualities)
  const quality = useAppSelector(selectCurrentQuality)
  const panel = useRef<HTMLDivElement>(null)
  const state = settingsMenuState

  // The panel follows the fade without re-rendering at every step.
  useEffect(() => {
    if (!state) return
    return fade.onValue((value) => {
      if (panel.current) panel.current.style.opacity = String(fadeOpacity(value))
    })
  }, [fade, state])

  if (!state) return null
  const close = () => setSettingsMenuState('')
  const withBack = state !== 'menu' && state !== 'episodes' && state !== 'translations'
  return (
    <>
      <div className="video_obj_close" onClick={close} />
      <div className={settingsPanelClass(state)} ref={panel}>
        <div className={state === 'menu' ? 'video_obj_content menu' : 'video_obj_content'}>
          {withBack && (
            <div className="button title_button" onClick={() => setSettingsMenuState('menu')}>
              <span className="material-symbols-rounded">arrow_back</span>
              <p>Назад</p>
            </div>
          )}
          {state === 'menu' && (
            <>
              <div className="button" onClick={() => setSettingsMenuState('speed')}>
                <span className="material-symbols-rounded">slow_motion_video</span>
                <p>Скорость воспроизведения</p>
              </div>
              <div className="button" onClick={() => setSettingsMenuState('quality')}>
                <span className="material-symbols-rounded">high_quality</span>
                <p>Качество</p>
              </div>
              <div className="button" onClick={() => setSettingsMenuState('other')}>
                <span className="material-symbols-rounded">more_horiz</span>
                <p>Остальное</p>
              </div>
            </>
          )}
          {state === 'quality' &&
            (qualities ?? []).map((source, i) => (
              <div
                key={`${source.quality}-${i}`}
                className={source.src === quality?.src ? 'qua_button button active' : 'qua_button button'}
                onClick={() => {
                  dispatch(setCurrentQuality(source))
                  close()
                }}
              >
                <p>{qualityLabel(source.quality)}</p>
                <QualityTag qual={source} />
              </div>
            ))}
          {state === 'speed' &&
            SPEEDS.map((value) => (
              <div
                key={value}
                className={value === speed ? 'button active' : 'button'}
                onClick={() => {
                  setSpeed(value)
                  close()
                }}
              >
                <p>{value}</p>
              </div>
            ))}
          {state === 'episodes' && <PlayerEpisodeList episodesInfo={episodesInfo} />}
          {state === 'translations' && <PlayerTranslationList />}
          {state === 'other' && (
            <>
              <div className="button" onClick={() => setSettingsMenuState('test')}>
                <span className="material-symbols-rounded">deployed_code_account</span>
                <p>Информация для разработчиков</p>
              </div>
              <div className="button" onClick={() => dispatch(setPage({ page: 'player-kodik' }))}>
                <span className="material-symbols-rounded">deployed_code_account</span>
                <p>Сменить плеер на Kodik</p>
              </div>
            </>
          )}
          {state === 'test' && <p>q: {JSON.stringify(quality)}</p>}
        </div>
      </div>
    </>
  )
}

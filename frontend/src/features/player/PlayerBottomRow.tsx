import { useAppDispatch } from '../../app/hooks'
import { findNextEpisode } from '../../shared/helpers'
import { setCurrentEpisode } from '../common/commonSlice'
import { ManualSkipButton } from './ManualSkipButton'
import type { PlayerCore } from './usePlayerCore'

/** Seasons and episodes, translations, the skip button and the next episode. */
export function PlayerBottomRow({ core }: { core: PlayerCore }) {
  const dispatch = useAppDispatch()
  const { settingsMenuState, setSettingsMenuState, episode, episodes, translation } = core
  const next = findNextEpisode(episode, episodes, translation?.title ?? '')
  const toggle = (state: 'episodes' | 'translations') => setSettingsMenuState(settingsMenuState === state ? '' : state)
  return (
    <div className="footer_ui_row bottom_row">
      <div className="bottom_row_episodes_left">
        <div className="bottom_row_episodes bottom_row_part no350" onClick={() => toggle('episodes')}>
          <div className="bottom_row_episodes_icon">
            <span className="material-symbols-rounded">horizontal_split</span>
            <p>Сезоны и серии</p>
          </div>
        </div>
        <div className="bottom_row_episodes bottom_row_part no350" onClick={() => toggle('translations')}>
          <div className="bottom_row_episodes_icon">
            <span className="material-symbols-rounded">language_japanese_kana</span>
            <p>Озвучки</p>
          </div>
        </div>
      </div>
      <ManualSkipButton seek={core.seekTo} time={core.time} />
      {next ? (
        <div className="bottom_row_episodes bottom_row_part no350" onClick={() => dispatch(setCurrentEpisode(next))}>
          <div className="bottom_row_episodes_icon">
            <span className="material-symbols-rounded">skip_next</span>
            <p>{next.number} серия</p>
          </div>
        </div>
      ) : (
        <div className="bottom_row_episodes bottom_row_part no350">
          <div className="bottom_row_episodes_icon">
            <p>Эта серия - последняя</p>
          </div>
        </div>
      )}
    </div>
  )
}

import { useAppSelector } from '../../app/hooks'
import { formatDuration } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import { shareText } from './reports'
import { selectCurrentAnime, selectCurrentEpisode } from '../common/commonSelectors'

export function PlayerTime({ time, duration, buff }: { time: number; duration: number; buff: boolean }) {
  const anime = useAppSelector(selectCurrentAnime)
  const episode = useAppSelector(selectCurrentEpisode)
  const loading = !duration || !time || buff
  const current = formatDuration(Math.round(time))
  const total = formatDuration(Math.round(duration))
  const copy = () => {
    // A failed copy is ignored: the display stays as it was.
    try {
      navigator.clipboard.writeText(shareText(current, total, anime, episode)).catch(() => undefined)
    } catch (error) {
      logFailure('Не удалось скопировать:', error)
    }
  }
  return (
    <div className="time_time" onClick={copy}>
      {loading ? (
        'загрузка...'
      ) : (
        <>
          <span className="time_time_current">{current}</span>
          <span className="time_time_div">/</span>
          <span className="time_time_duration">{total}</span>
        </>
      )}
    </div>
  )
}

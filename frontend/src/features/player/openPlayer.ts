// Opening an episode: in the player the settings saved, else on the page that asks which.
import type { AppDispatch } from '../../app/store'
import { logFailure } from '../../shared/log'
import { setPage } from '../common/commonSlice'

/** The page "saved_player" selects; the caller sets pageProps before. */
export function playerPageFor(saved: string | null): string {
  if (saved === 'velmora') return 'player'
  if (saved === 'kodik') return 'player-kodik'
  return 'choose-player'
}

export function openPlayer(dispatch: AppDispatch) {
  let saved: string | null = null
  try {
    saved = localStorage.getItem('saved_player')
  } catch (error) {
    logFailure('Ошибка чтения настроек:', error)
  }
  dispatch(setPage({ page: playerPageFor(saved) }))
}

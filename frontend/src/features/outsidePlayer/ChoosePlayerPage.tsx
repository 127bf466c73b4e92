import { useAppDispatch } from '../../app/hooks'
import { setStoredItem } from '../../persistence/localStorage'
import { logFailure } from '../../shared/log'
import { setPage } from '../common/commonSlice'
import { ChoiceModal, type ChoiceVar } from './ChoiceModal'

const PLAYERS: ChoiceVar[] = [
  {
    title: 'Velmora',
    options: [
      { k: 'Качество', v: '4K, 2K, 1080p и ниже' },
      { k: 'Реклама', v: 'Отсутствует' },
      { k: 'Сохранение времени', v: 'Есть' },
    ],
  },
  {
    title: 'Kodik',
    options: [
      { k: 'Качество', v: '720p, 480p, 360p' },
      { k: 'Реклама', v: 'Есть' },
      { k: 'Сохранение времени', v: 'Частично' },
    ],
  },
]

export function ChoosePlayerPage() {
  const dispatch = useAppDispatch()
  const choose = (active: string, remember: 'true' | 'false') => {
    const player = active.toLowerCase()
    if (remember === 'true') {
      try {
        setStoredItem('saved_player', player)
      } catch (error) {
        logFailure('Ошибка сохранения настроек:', error)
      }
    }
    // pageProps stay as the caller set them: the player gets the title and position chosen.
    dispatch(setPage({ page: player === 'velmora' ? 'player' : 'player-kodik' }))
  }
  return (
    <div className="choose-player-container">
      <ChoiceModal vars={PLAYERS} check={{ title: 'Запомнить выбор', defaultValue: false }} button={{ text: 'Продолжить с {active}', cb: choose }} />
    </div>
  )
}

import { useState } from 'react'
import { apiClient } from '../../app/composition'
import { useAppDispatch } from '../../app/hooks'
import { SETTINGS } from '../../settings'
import { logFailure } from '../../shared/log'
import { setCurrentAnime, setPage, setPageProps } from '../common/commonSlice'
import { inviteText, parseInvite } from './together'
import { isAnime, listOf } from '../../shared/records'

const SAMPLE_INVITE = inviteText(SETTINGS.shortSite, 52991, '0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b')

/** Page "watch-together-enter": takes an invite and opens its room. */
export function WatchTogetherEnterPage() {
  const dispatch = useAppDispatch()
  const [text, setText] = useState('')

  const enter = async () => {
    const invite = parseInvite(text)
    if (!invite) return
    let list: unknown
    try {
      list = (await apiClient.get('anime/ids?ids=' + invite.animeId)).data
    } catch (error) {
      logFailure('Не удалось найти аниме приглашения:', error)
      return
    }
    // An unknown title still opens the room: nothing plays, the chat works.
    const anime = listOf(list, isAnime)[0]
    dispatch(setCurrentAnime(anime))
    dispatch(setPageProps({ id: Number(anime?.id ?? invite.animeId), hubId: invite.hubKey || undefined }))
    dispatch(setPage({ page: 'watch-together' }))
  }

  return (
    <div className="index-block">
      <p className="index-page-block-title wl">Войти в совместный просмотр</p>
      <p className="folders_edit_title">Код / ссылка</p>
      <input
        className="settings-value-input search_input"
        placeholder={SAMPLE_INVITE}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <button onClick={() => void enter()}>Войти</button>
      <p className="download_page_hint">
        💡 Обратите внимание: функция совместного просмотра в ПК-приложении находится в стадии бета-тестирования. Для более
        стабильной работы можете использовать эту функцию через сайт или в приложении для Android.
      </p>
    </div>
  )
}

import { useCallback, useEffect, useRef, useState } from 'react'
import { getAccessToken } from '../../api/tokens'
import { renewRefusedToken } from '../../app/composition'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { SETTINGS } from '../../settings'
import { formatDuration } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import type { ChatMessage, HubInfo } from '../../shared/types'
import { setCurrentEpisode, setCurrentTranslation } from '../common/commonSlice'
import type { PageProperties } from '../navigation/pageProperties'
import { PlayerBottomRow } from '../player/PlayerBottomRow'
import { PlayerFrame } from '../player/PlayerFrame'
import { usePlayerCore } from '../player/usePlayerCore'
import { HubSocket, type HubEnd, type HubMessage } from './hubSocket'
import { steadyInterval } from './steadyInterval'
import {
  addChatMessage,
  CHAT_TEXT_LIMIT,
  followPlan,
  hubSocketUrl,
  inviteText,
  isChatMessage,
  myWatchData,
  newHubKey,
  readHubInfo,
  SEND_PERIOD_MS,
} from './together'
import { selectPageProps, selectUserInfo } from '../common/commonSelectors'

/** What the page says once the room has no socket for good. */
export const HUB_END_TEXT: Record<HubEnd, string> = {
  missing: 'Такой комнаты нет',
  roomClosed: 'Комната закрыта',
  closed: 'Соединение с комнатой закрыто',
}

function FollowerRow({ owner, note }: { owner: string | undefined; note: string | undefined }) {
  return (
    <div className="footer_ui_row bottom_row">
      <div />
      <div className="bottom_row_episodes bottom_row_part no350">
        <div className="bottom_row_episodes_icon">
          <span className="material-symbols-rounded">{note ? 'error' : 'supervisor_account'}</span>
          <p>{note ?? <>Плеером управляет {owner || '...'}</>}</p>
        </div>
      </div>
      <div />
    </div>
  )
}

/** Page "watch-together": the own player in a room, following its owner, with chat and members. */
export function WatchTogetherPage({ wsRef }: PageProperties) {
  const dispatch = useAppDispatch()
  const keysBlockedRef = useRef(false)
  const core = usePlayerCore({ wsRef, mode: 'together', keysBlockedRef })
  const user = useAppSelector(selectUserInfo)
  const pageProps = useAppSelector(selectPageProps)
  const [hubKey] = useState(() => pageProps?.hubId || newHubKey())
  const [hubInfo, setHubInfo] = useState<HubInfo | undefined>(undefined)
  const [follower, setFollower] = useState(true)
  const [messages, setMessages] = useState<ChatMessage[]>([])
  const [tab, setTab] = useState<'chat' | 'members'>('chat')
  const [draft, setDraft] = useState('')
  const [ended, setEnded] = useState<HubEnd | undefined>(undefined)
  const hubRef = useRef<HubSocket | undefined>(undefined)
  const openedFor = useRef<string | undefined>(undefined)
  const messagesBox = useRef<HTMLDivElement>(null)

  const latest = useRef({ core, user })
  latest.current = { core, user }

  const follow = useCallback((info: HubInfo) => {
    const { core, user } = latest.current
    const video = core.videoRef.current
    const plan = followPlan(info, user?.username, {
      time: video?.currentTime ?? core.time,
      // The element's own flag: a play still waiting for data is already a play,
      // though the core marks it only once it starts, and the owner's pause must reach it.
      paused: video ? video.paused : core.pausedRef.current,
      episode: core.episode?.number,
      translation: core.translation?.title,
    })
    if (!plan) return
    if (plan.seek !== undefined) core.seekTo(plan.seek)
    if (plan.pause === true) core.pause()
    if (plan.pause === false) core.play()
    if (plan.switchTo) {
      const episode = core.episodes.find((e) => e.number === plan.switchTo!.episode)
      if (!episode) return
      dispatch(setCurrentEpisode(episode))
      const translation = (episode.translations ?? []).find((t) => t.title === plan.switchTo!.translation)
      if (translation) dispatch(setCurrentTranslation(translation))
    }
  }, [dispatch])

  const onMessage = useCallback((message: HubMessage) => {
    if (message.key === 'hub_info') {
      const info = readHubInfo(message.value)
      setHubInfo(info)
      setFollower(latest.current.user?.username !== info.owner)
      follow(info)
    } else if (message.key === 'hub_message' && isChatMessage(message.value)) {
      const chat = message.value
      setMessages((list) => addChatMessage(list, chat))
    }
  }, [follow])

  // Opened once for the signed-in user; another user closes it for good.
  const who = user ? `${user.id}|${user.username}` : undefined
  useEffect(() => {
    if (!who) return
    if (openedFor.current === undefined) {
      openedFor.current = who
      const hub = new HubSocket({ url: hubSocketUrl(SETTINGS.apiHosts[1], hubKey), accessToken: getAccessToken, onMessage, onEnd: setEnded, onTokenRefused: renewRefusedToken })
      hubRef.current = hub
      hub.open()
    } else if (openedFor.current !== who) {
      hubRef.current?.close()
    }
  }, [who, hubKey, onMessage])
  useEffect(() => () => hubRef.current?.close(), [])

  // Every member sends its state each second while the position is above 0.
  const animeId = core.anime?.id
  const episodeNumber = core.episode?.number
  const translationTitle = core.translation?.title
  useEffect(() => {
    return steadyInterval(() => {
      const { core } = latest.current
      const video = core.videoRef.current
      if (!video || !(video.currentTime > 0)) return
      const watchData = myWatchData(core.pausedRef.current, video.currentTime, core.episode?.number, core.anime?.id, core.translation?.title)
      hubRef.current?.send({ key: 'send_my_data', value: { key: hubKey, watch_data: watchData } })
    }, SEND_PERIOD_MS)
  }, [animeId, episodeNumber, translationTitle, hubKey])

  useEffect(() => {
    const box = messagesBox.current
    if (box) box.scrollTop = box.scrollHeight
  }, [messages, ended])
  // A disabled field may keep the focus without a blur: the player's keys come back.
  useEffect(() => {
    if (ended) keysBlockedRef.current = false
  }, [ended])

  const sendChat = () => {
    const text = draft.trim()
    if (!text || !hubRef.current?.current) return
    setDraft('')
    hubRef.current.send({ key: 'send_chat_message', value: { hub_key: hubKey, text } })
  }

  const copyInvite = () => {
    try {
      navigator.clipboard.writeText(inviteText(SETTINGS.shortSite, core.anime?.id ?? 0, hubKey)).catch(() => undefined)
    } catch (error) {
      logFailure('Не удалось скопировать приглашение:', error)
      window.alert('Ошибка!')
    }
  }

  const owner = hubInfo?.owner
  const endNote = ended ? HUB_END_TEXT[ended] : undefined
  return (
    <div className="wt_page">
      <PlayerFrame
        core={core}
        className="video_container_wt"
        titleBlock={false}
        bigButtons={core.duration > 0 && core.time > 0 && !core.waiting}
        bottomRow={follower ? <FollowerRow owner={owner} note={endNote} /> : <PlayerBottomRow core={core} />}
      />
      <div className="wt_right_menu">
        <div className="wt_tabs">
          <button type="button" className={tab === 'chat' ? 'wt_tabs_tab active' : 'wt_tabs_tab'} onClick={() => setTab('chat')}>
            Чат
          </button>
          <button type="button" className={tab === 'members' ? 'wt_tabs_tab active' : 'wt_tabs_tab'} onClick={() => setTab('members')}>
            Участники
          </button>
        </div>
        {tab === 'chat' ? (
          <div className="wt_menu_content chat">
            <div className="wt_chat_messages" ref={messagesBox}>
              {messages.map((m) => (
                <div className="wt_members_member wt_chat_message" key={String(m.ID)}>
                  <p className="wt_member_time" style={{ width: 'fit-content' }}>
                    {m.user_name}
                  </p>
                  <p className="wt_member_info">{m.text}</p>
                </div>
              ))}
              {endNote && <p className="loader_text">{endNote}</p>}
            </div>
            <div className="wt_chat_new_message">
              <input
                disabled={ended !== undefined}
                value={draft}
                maxLength={CHAT_TEXT_LIMIT}
                onChange={(event) => setDraft(event.target.value)}
                onFocus={() => (keysBlockedRef.current = true)}
                onBlur={() => (keysBlockedRef.current = false)}
                onKeyUp={(event) => {
                  if (event.key === 'Enter') sendChat()
                }}
              />
              <button disabled={ended !== undefined} onClick={sendChat}>
                <span className="material-symbols-rounded">arrow_forward</span>
              </button>
            </div>
          </div>
        ) : (
          <div className="wt_menu_content members">
            {(hubInfo?.users ?? []).map((member, i) => (
              <div className="wt_members_member" key={`${member.username}-${i}`}>
                {member.username === owner && <p className="wt_member_creator">Создатель</p>}
                <p className="wt_member_username">
                  {member.username} <span className="wt_member_time">{formatDuration(member.watch_data?.time ?? 0)}</span>
                </p>
                <p className="wt_member_info">
                  {member.watch_data?.episode} эп, {member.watch_data?.translation}
                  {member.watch_data?.is_paused ? ', на паузе' : ''}
                </p>
              </div>
            ))}
            <div className="wt_members_member_invite" onClick={copyInvite}>
              Скопировать приглашение
            </div>
          </div>
        )}
      </div>
    </div>
  )
}

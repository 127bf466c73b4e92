// The own player's frame: video, overlays and controls, shared by the player
// page and the watch-together page.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react'
import { formatTimeWithMoment } from '../../shared/helpers'
import type { SkipMoment } from '../../shared/types'
import { Loader } from '../../widgets/Loader'
import { fadeOpacity } from './fade'
import { KEY_SEEK_SECONDS, MUTE_RESTORE_VOLUME } from './keys'
import { PlayerAlert } from './PlayerAlert'
import { PlayerSettingsMenu } from './PlayerSettingsMenu'
import { PlayerTime } from './PlayerTime'
import { SkipsModule } from './SkipsModule'
import { qualityBadge } from './sources'
import type { PlayerCore } from './usePlayerCore'

// The jump buttons are smaller than the big play button they share a class with.
const JUMP_BUTTON = { width: 45, height: 45 }

const percent = (part: number, whole: number) => `${(part / (whole || 1)) * 100}%`

/** Pointer position over a bar as a share of its width, 0 to 1. */
function shareAt(event: { clientX: number; currentTarget: Element }): number {
  const box = event.currentTarget.getBoundingClientRect()
  if (!(box.width > 0)) return 0
  return Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1)
}

// Hover shows a cursor, a click sets, a held button sets on every move.
function useBar(apply: (share: number) => void) {
  const [hover, setHover] = useState<number | undefined>(undefined)
  const dragging = useRef(false)
  const handlers = {
    onMouseMove: (event: MouseEvent<HTMLDivElement>) => {
      const share = shareAt(event)
      setHover(share)
      if (dragging.current) apply(share)
    },
    onMouseDown: (event: MouseEvent<HTMLDivElement>) => {
      dragging.current = true
      apply(shareAt(event))
    },
    onMouseUp: () => {
      dragging.current = false
    },
    onMouseLeave: () => {
      dragging.current = false
      setHover(undefined)
    },
    onTouchStart: () => setHover(0),
    onTouchEnd: () => {
      dragging.current = false
      setHover(undefined)
    },
  }
  return { hover, handlers }
}

function SeekBar({ core }: { core: PlayerCore }) {
  const { time, duration, bufferTarget, skips, seekTo } = core
  const { hover, handlers } = useBar((share) => seekTo(Math.round(share * duration)))
  const hoverTime = hover === undefined ? 0 : Math.round(hover * duration)
  return (
    <div className="ui_timeline" {...handlers}>
      <div className="ui_timeline_hover_cont" />
      <div className="ui_timeline_buffer" style={{ width: percent(bufferTarget, duration) }} />
      <div className="ui_timeline_current" style={{ width: percent(time, duration) }} />
      {hover !== undefined && (
        <div className="ui_timeline_cursor" style={{ width: `${hover * 100}%` }}>
          <div className="cursor_time">{formatTimeWithMoment(hoverTime, skips as SkipMoment[] | undefined)}</div>
        </div>
      )}
      {(skips ?? []).map((moment, i) => (
        <div
          key={`${String(moment.id)}-${i}`}
          className="ui_timeline_highlight"
          style={{ left: percent(moment.from, duration), width: percent(Math.max(moment.to - moment.from, 0), duration) }}
        />
      ))}
      {/* A layer of its own beside the others, so the dot's level lifts it over the skip highlights. */}
      <div className="ui_timeline_current_current_circle" style={{ width: percent(time, duration) }}>
        <div className="current_circle" />
      </div>
    </div>
  )
}

function VolumeControl({ core }: { core: PlayerCore }) {
  const { volume, setPlayerVolume } = core
  const { hover, handlers } = useBar((share) => setPlayerVolume(share * 100))
  return (
    <div className="footer_ui_volume">
      <div className="f_ui_btn" onClick={() => setPlayerVolume(volume === 0 ? MUTE_RESTORE_VOLUME : 0)}>
        <span className="material-symbols-rounded">{volume === 0 ? 'no_sound' : 'volume_up'}</span>
      </div>
      <div className="volume_timeline" {...handlers}>
        <div className="volume_timeline_current" style={{ width: `${volume}%` }}>
          <div className="current_circle" />
        </div>
        {hover !== undefined && <div className="volume_timeline_cursor" style={{ width: `${hover * 100}%` }} />}
      </div>
    </div>
  )
}

export interface PlayerFrameProps {
  core: PlayerCore
  className?: string
  /** The anime's title, season and episode over the picture. */
  titleBlock: boolean
  bigButtons: boolean
  bottomRow: ReactNode
}

export function PlayerFrame({ core, className, titleBlock, bigButtons, bottomRow }: PlayerFrameProps) {
  const { anime, episode, time, duration, paused, waiting, quality, settingsMenuState, setSettingsMenuState, fade } = core
  const controls = useRef<HTMLDivElement>(null)

  // The controls follow the fade without a re-render every 10 ms.
  useEffect(
    () =>
      fade.onValue((value) => {
        if (controls.current) controls.current.style.opacity = String(fadeOpacity(value))
      }),
    [fade],
  )

  const loading = !duration || typeof time !== 'number' || Number.isNaN(time) || waiting
  return (
    <div
      className={className ? `video_container ${className}` : 'video_container'}
      onMouseMove={core.wake}
      style={core.uiHidden ? { cursor: 'none' } : undefined}
    >
      {loading && (
        <div className="video_container_loader_space">
          <Loader size={23} color="#eee" />
        </div>
      )}
      <SkipsModule
        uiVisible={!core.uiHidden}
        covered={settingsMenuState !== ''}
        skips={core.skips}
        time={time}
        seek={core.seekTo}
        paused={paused}
        duration={duration}
        buff={waiting}
        pausedRef={core.pausedRef}
      />
      <PlayerAlert held={core.stalled} />
      <PlayerSettingsMenu
        settingsMenuState={settingsMenuState}
        setSettingsMenuState={setSettingsMenuState}
        fade={fade}
        speed={core.speed}
        setSpeed={core.setSpeed}
        episodesInfo={core.episodes}
      />
      <div className="video_container_space" ref={controls}>
        {titleBlock && (
          <div className="video_container_play_space_top">
            <p className="video_container_play_space_top_title">{anime?.titles?.russian ?? ''}</p>
            <p className="video_container_play_space_top_desc">
              {episode?.season ?? 1} сезон, {episode?.number ?? ''} серия
            </p>
          </div>
        )}
        <div className="video_container_play_space">
          <div className="video_container_play_space3" onClick={core.togglePlay} />
          {bigButtons && (
            <div className="video_container_play_space2">
              <div className="buttons">
                <div className="f_ui_btn_big f_ui_btn" style={JUMP_BUTTON} onClick={() => core.seekTo(time - KEY_SEEK_SECONDS)}>
                  <span className="material-symbols-rounded" style={{ width: 45, height: 45, fontSize: 45 }}>
                    replay_10
                  </span>
                </div>
                <div className="f_ui_btn_big f_ui_btn" onClick={core.togglePlay}>
                  <span className="material-symbols-rounded">{paused ? 'play_arrow' : 'pause'}</span>
                </div>
                <div className="f_ui_btn_big f_ui_btn" style={JUMP_BUTTON} onClick={() => core.seekTo(time + KEY_SEEK_SECONDS)}>
                  <span className="material-symbols-rounded" style={{ width: 45, height: 45, fontSize: 45 }}>
                    forward_10
                  </span>
                </div>
              </div>
            </div>
          )}
        </div>
        <div className="video_container_footer_ui">
          <div className="video_container_footer_ui_shadow" />
          <SeekBar core={core} />
          <div className="footer_ui_row">
            <div className="group">
              <VolumeControl core={core} />
            </div>
            <div className="group group_center">
              <PlayerTime time={time} duration={duration} buff={waiting} />
            </div>
            <div className="group group_right">
              <div
                className="f_ui_btn settings_button"
                onClick={() => setSettingsMenuState(settingsMenuState ? '' : 'menu')}
              >
                {qualityBadge(quality) && <span className="settings_button_quality_text">{qualityBadge(quality)}</span>}
                <span className="material-symbols-rounded">settings</span>
              </div>
              {core.pictureInPicture && (
                <div className="f_ui_btn" onClick={() => void core.togglePictureInPicture()}>
                  <span className="material-symbols-rounded">picture_in_picture</span>
                </div>
              )}
              <div className="f_ui_btn" onClick={() => void core.toggleFullscreen()}>
                <span className="material-symbols-rounded">fullscreen</span>
              </div>
            </div>
          </div>
          {bottomRow}
        </div>
      </div>
      <video className="video_container_video" ref={core.videoRef} autoPlay />
    </div>
  )
}

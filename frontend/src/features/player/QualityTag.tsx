import { useState, type MouseEvent } from 'react'
import type { VideoSource } from '../../shared/types'
import { qualityKind, qualityKindInfo } from './sources'

const stop = (event: MouseEvent) => event.stopPropagation()

export function QualityTag({ qual }: { qual: VideoSource }) {
  const [open, setOpen] = useState(false)
  const kind = qualityKind(qual)
  if (!kind) return null
  const info = qualityKindInfo(qual)
  const close = (event: MouseEvent) => {
    event.stopPropagation()
    setOpen(false)
  }
  return (
    <>
      <div
        className="qual_tag"
        onClick={(event) => {
          stop(event)
          setOpen(true)
        }}
      >
        {kind}
        <span className="material-symbols-rounded">info</span>
      </div>
      {open && (
        <div className="video_menu_quality_info_bg" onClick={close}>
          <div className="video_menu_quality_info" onClick={close}>
            <p className="quality_info_title">Информация: </p>
            {(qual.tags ?? []).map((tag, i) => (
              <p className="quality_info_text" key={i}>
                {tag}
              </p>
            ))}
            <div style={{ height: 15 }} />
            <p className="quality_info_text">
              {info.title} — {info.text}
            </p>
          </div>
        </div>
      )}
    </>
  )
}

import { useState } from 'react'
import { getSkipTime } from '../../persistence/settings'

export function ManualSkipButton({ seek, time }: { seek: (t: number) => void; time: number }) {
  const [seconds] = useState(getSkipTime)
  return (
    <div className="bottom_row_episodes bottom_row_part no350" onClick={() => seek(time + seconds)}>
      <div className="bottom_row_episodes_icon">
        <span className="material-symbols-rounded">fast_forward</span>
        <p>+{seconds} (сек)</p>
      </div>
    </div>
  )
}

import type { PageProperties } from '../navigation/pageProperties'
import { PlayerBottomRow } from './PlayerBottomRow'
import { PlayerFrame } from './PlayerFrame'
import { usePlayerCore } from './usePlayerCore'

/** Page "player": the own HLS player. */
export function PlayerPage({ wsRef }: PageProperties) {
  const core = usePlayerCore({ wsRef, mode: 'player' })
  return (
    <PlayerFrame
      core={core}
      titleBlock
      bigButtons={core.duration > 0 && !core.waiting}
      bottomRow={<PlayerBottomRow core={core} />}
    />
  )
}

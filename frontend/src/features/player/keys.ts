// What the player's keys do.
export const KEY_SEEK_SECONDS = 10
export const KEY_VOLUME_STEP = 5
export const MUTE_RESTORE_VOLUME = 75

export type KeyAction =
  | { kind: 'fullscreen' }
  | { kind: 'play' }
  | { kind: 'seek'; by: number }
  | { kind: 'volume'; to: (current: number) => number }

/** What a released key does; undefined for keys the player ignores. */
export function keyAction(key: string, fullscreen: boolean): KeyAction | undefined {
  switch (key.toLowerCase()) {
    case 'f':
    case 'а':
      return { kind: 'fullscreen' }
    case 'escape':
      return fullscreen ? { kind: 'fullscreen' } : undefined
    case ' ':
      return { kind: 'play' }
    case 'arrowleft':
      return { kind: 'seek', by: -KEY_SEEK_SECONDS }
    case 'arrowright':
      return { kind: 'seek', by: KEY_SEEK_SECONDS }
    case 'arrowup':
      return { kind: 'volume', to: (v) => v + KEY_VOLUME_STEP }
    case 'arrowdown':
      return { kind: 'volume', to: (v) => v - KEY_VOLUME_STEP }
    case 'm':
      return { kind: 'volume', to: () => 0 }
    default:
      return undefined
  }
}

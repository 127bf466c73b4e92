// Types the player's hooks share, in a leaf of their own so the hooks need not
// import the hook that composes them.
import type { Anime, Episode, InternetInfo, TranslationEntry, WatchSave } from '../../shared/types'

export type PlayerMode = 'player' | 'together'
export type SettingsMenuState = '' | 'menu' | 'speed' | 'quality' | 'other' | 'episodes' | 'translations' | 'test'

/** The newest store fields and state of the player; handlers registered once read them here. */
export interface PlayerLatest {
  anime: Anime | undefined
  episode: Episode | undefined
  translation: TranslationEntry | undefined
  episodes: Episode[]
  save: WatchSave | undefined
  fullscreen: boolean
  volume: number
  duration: number
  internetInfo: InternetInfo | undefined
}

export type LatestRef = { current: PlayerLatest }

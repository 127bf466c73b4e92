// Records as the platform sends them (server field names kept) and the
// front end's own records. Fields other parts add are left open.

export interface Anime {
  id: number
  titles: { russian?: string; [key: string]: unknown }
  poster?: string
  horizontal_poster?: string
  uhd?: boolean
  qhd?: boolean
  score?: number
  rating?: string
  status?: string
  banned?: boolean
  genres?: { name: string }[]
  season?: string
  description?: string
  [key: string]: unknown
}

export interface QualityEntry {
  quality: number
  [key: string]: unknown
}

export interface TranslationEntry {
  title: string
  note?: string
  quals?: QualityEntry[]
}

export interface Episode {
  ID: number | string
  anime_id: number
  number: number
  season?: number
  picture?: string
  translations: TranslationEntry[]
  [key: string]: unknown
}

export interface EpisodeSave {
  ID?: number | string
  anime_id: number
  episode: { anime_id?: number; number: number }
  translation?: string
  time: number
  duration?: number
  [key: string]: unknown
}

export interface VideoSource {
  quality: number
  src: string
  srcName?: string
  tags?: string[]
  [key: string]: unknown
}

export interface TranslationListEntry {
  episode: number
  translation: string
  quality: number
}

export interface User {
  id: string
  username: string
  level: number
  exp: number
  [key: string]: unknown
}

export interface InternetInfo {
  country?: string
  city?: string
  ip?: string
  offline: boolean
  [key: string]: unknown
}

export interface Folder {
  title: string
  createdDate: string
}

export interface SkipMoment {
  id: number | string
  from: number
  to: number
  momentType: string
  translation?: string
  moderated?: boolean
}

export interface PresenceEvent {
  username: string
  updated_at: number | string
  anime_title: string
  episode: number
  translation: string
  time?: number
}

export interface WatchData {
  is_paused: boolean
  time: number
  episode: number
  anime_id: number
  translation: string
}

export interface HubInfo {
  owner: string
  users: { username: string; watch_data: WatchData }[]
}

export interface ChatMessage {
  ID: number | string
  user_name: string
  text: string
}

export interface WatchSave {
  animeId: number
  episode: number
  time: number
}

export interface DownloadTask {
  title: string
  src: string
  anime_id: number
  episode: number
  translation: string
  quality: number
  fragsDone: number
  fragsAll: number
  done?: boolean
}

/** A request to stop a task: a whole task, or just its title from a player page. */
export type CancelRequest = DownloadTask | { title: string; src: string }

export interface DownloadedEpisode {
  anime_id: number
  episode: number
  translation: string
  quality: number
  title: string
}

export interface FragRecord {
  server: string
  local: string
  epTitle: string
}

export interface HomeBlock {
  title: string
  animes: Anime[]
}

export interface PageProps {
  id?: number
  username?: string
  watch_save?: WatchSave
  tab?: string
  hubId?: string
}

export interface HistoryEntry {
  id: number
  page: string
  props: PageProps | undefined
}

export interface RecentSearch {
  anime_id: number
  title: string
  pic: string
}

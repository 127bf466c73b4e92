export interface User {
  id: string
  username: string
  level: number
  exp: number
}
export interface PresenceEvent {
  username: string
  updated_at?: number | string
  agoSeconds?: number
  anime_title: string
  episode: number
  translation: string
  time?: number
}
export const SAMPLE_FRIENDS: User[]
export const SAMPLE_REQUESTS: User[]
export const SAMPLE_STRANGERS: User[]
export const SAMPLE_PRESENCE: PresenceEvent[]
export const FRIENDS_SINCE: string
export interface Social {
  friends: { target: User; createdDate: string }[]
  received: { id: number; sender: User }[]
  sent: string[]
  uploads: { kind: string; parts: { name?: string; filename?: string; contentType?: string; data: Uint8Array }[] }[]
}
export function createSocial(): Social
export function presenceRecords(templates: PresenceEvent[], now?: number): PresenceEvent[]
export function socialRoutes(standin: unknown): unknown[]

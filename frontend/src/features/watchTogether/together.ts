// Watch-together rules as plain functions: the room key, invites, what a
// follower does with the owner's state, the chat list and the state sent.
import type { ChatMessage, HubInfo, WatchData } from '../../shared/types'

export const SEND_PERIOD_MS = 1_000
/** A follower further than this from the owner seeks to the owner. */
export const FOLLOW_DRIFT_S = 3
const INVITE_MARKER = 'watch_together/'
const HUB_MARKER = '?hub='

/** A room key nobody can guess: a new room's chat is only for those invited. */
export function newHubKey(): string {
  return crypto.randomUUID()
}

export function hubSocketUrl(mainHost: string, hubKey: string): string {
  return `wss://${new URL(mainHost).host}/ws3/connect?subs=${encodeURIComponent('hub_' + hubKey)}`
}

export function inviteText(shortSite: string, animeId: number | string, hubKey: string): string {
  return `${shortSite}/watch_together/${animeId}?hub=${hubKey}`
}

/** The anime id (digits only) and room key of an invite; undefined for a text that is none. */
export function parseInvite(text: string): { animeId: string; hubKey: string } | undefined {
  const at = text.lastIndexOf(INVITE_MARKER)
  if (at < 0) return undefined
  const [animeId, ...hub] = text.slice(at + INVITE_MARKER.length).split(HUB_MARKER)
  if (!/^\d+$/.test(animeId)) return undefined
  return { animeId, hubKey: hub.length > 0 ? hub[0] : '' }
}

/** A `hub_info` value as a record; missing or broken users count as none. */
export function readHubInfo(value: unknown): HubInfo {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {}
  const users = Array.isArray(record.users)
    ? record.users.filter((u): u is HubInfo['users'][number] => typeof u === 'object' && u !== null && typeof (u as { username?: unknown }).username === 'string')
    : []
  return { owner: typeof record.owner === 'string' ? record.owner : '', users }
}

export interface OwnState {
  time: number
  paused: boolean
  episode: number | undefined
  translation: string | undefined
}

export interface FollowPlan {
  seek?: number
  /** true: pause; false: play. */
  pause?: boolean
  switchTo?: { episode: number; translation: string }
}

/** What a follower does on a `hub_info`; undefined for the owner or an owner at 0. */
export function followPlan(info: HubInfo, me: string | undefined, own: OwnState): FollowPlan | undefined {
  if (me === info.owner) return undefined
  const data = info.users.find((u) => u.username === info.owner)?.watch_data
  if (!data || typeof data.time !== 'number' || !data.time) return undefined
  const plan: FollowPlan = {}
  if (Math.abs(data.time - own.time) > FOLLOW_DRIFT_S) plan.seek = data.time
  if (Boolean(data.is_paused) !== own.paused) plan.pause = Boolean(data.is_paused)
  if (data.episode !== own.episode || data.translation !== own.translation) {
    plan.switchTo = { episode: data.episode, translation: data.translation }
  }
  return plan
}

/**
 * The longest chat text the input takes and the chat shows. The hub relays
 * what any member sends, so a longer text held every member's page while it
 * was laid out.
 */
export const CHAT_TEXT_LIMIT = 4_000

/** A text past the limit, cut there (never inside a surrogate pair) with "…". */
export function boundChatText(text: string): string {
  if (text.length <= CHAT_TEXT_LIMIT) return text
  const unit = text.charCodeAt(CHAT_TEXT_LIMIT - 1)
  const end = unit >= 0xd800 && unit <= 0xdbff ? CHAT_TEXT_LIMIT - 1 : CHAT_TEXT_LIMIT
  return text.slice(0, end) + '…'
}

/** A message replaces any with its ID and goes to the end, its text bounded. */
export function addChatMessage(list: readonly ChatMessage[], message: ChatMessage): ChatMessage[] {
  const text = boundChatText(message.text)
  return [...list.filter((m) => m.ID !== message.ID), text === message.text ? message : { ...message, text }]
}

export function isChatMessage(value: unknown): value is ChatMessage {
  if (typeof value !== 'object' || value === null) return false
  const m = value as Record<string, unknown>
  return (typeof m.ID === 'string' || typeof m.ID === 'number') && typeof m.text === 'string'
}

export function myWatchData(paused: boolean, time: number, episode: number | undefined, animeId: number | undefined, translation: string | undefined): WatchData {
  return { is_paused: paused, time: Math.round(time), episode: episode ?? 0, anime_id: animeId ?? 0, translation: translation ?? '' }
}

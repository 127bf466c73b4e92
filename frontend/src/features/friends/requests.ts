// The platform's friends, presence and user requests. A name or a search
// text goes into a path as one segment; an answer of the wrong shape counts
// as a failed request.
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { isRecord, isUser } from '../../shared/records'
import type { PresenceEvent, User } from '../../shared/types'

export interface FriendEntry {
  target: User
  createdDate?: string
}

export interface FriendsAnswer {
  count?: number
  content: FriendEntry[]
}

export interface FriendRequest {
  id?: unknown
  sender: User
}

export interface FriendCounts {
  friends?: number
  requests?: number
}

export const FRIENDS_PAGE_SIZE = 5


function list(data: unknown): unknown[] {
  if (!Array.isArray(data)) throw new Error('not a list')
  return data
}

function record(data: unknown): Record<string, unknown> {
  if (!isRecord(data)) throw new Error('not a record')
  return data
}

/** One page of the signed-in user's friends; entries without a user are dropped. */
export async function getFriendsPage(page: number, size = FRIENDS_PAGE_SIZE): Promise<FriendsAnswer> {
  const data = record((await apiClient.get<unknown>(`users/friends/my?size=${size}&page=${page}`)).data)
  const content = (Array.isArray(data.content) ? data.content : []).filter(
    (entry): entry is FriendEntry => isRecord(entry) && isUser(entry.target),
  )
  return { count: typeof data.count === 'number' ? data.count : undefined, content }
}

/** Presence of the named users; the names travel as query values joined by ",". */
export async function requestPresence(names: readonly string[]): Promise<PresenceEvent[]> {
  const users = names.map((name) => encodeURIComponent(name)).join(',')
  const data = list((await apiClient.get<unknown>('events/presense?users=' + users)).data)
  return data.filter((event): event is PresenceEvent => isRecord(event))
}

export async function getFriendCounts(username: string): Promise<FriendCounts> {
  const data = record((await apiClient.get<unknown>(apiPath`users/friends/count/${username}`)).data)
  const count = (value: unknown) => (typeof value === 'number' ? value : undefined)
  return { friends: count(data.friends), requests: count(data.requests) }
}

export async function getReceivedRequests(page: number): Promise<FriendRequest[]> {
  const data = list((await apiClient.get<unknown>(`users/friends/requests/received?size=${FRIENDS_PAGE_SIZE}&page=${page}`)).data)
  return data.filter((entry): entry is FriendRequest => isRecord(entry) && isUser(entry.sender))
}

/** Sends a friend request, or accepts the one the other user sent. */
export async function sendFriendRequest(username: string): Promise<void> {
  await apiClient.put(apiPath`users/friends/requests/${username}`)
}

export async function removeFriend(username: string): Promise<void> {
  await apiClient.delete(apiPath`users/friends/${username}`)
}

/** "none", "friend", "sended" or "received"; the answer is a text or a JSON string. */
export async function getFriendshipStatus(username: string): Promise<string> {
  const data = (await apiClient.get<unknown>(apiPath`users/friends/status/${username}`)).data
  if (typeof data !== 'string') throw new Error('not a status')
  return data.trim()
}

export async function searchUsers(text: string): Promise<User[]> {
  const data = record((await apiClient.get<unknown>(apiPath`app2/users/search/${text}`)).data)
  return (Array.isArray(data.content) ? data.content : []).filter(isUser)
}

export async function getUserInfo(username: string): Promise<User> {
  const data = (await apiClient.get<unknown>(apiPath`users/info/${username}`)).data
  if (!isUser(data)) throw new Error('not a user')
  return data
}

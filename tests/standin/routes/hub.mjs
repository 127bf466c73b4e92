// The watch-together hub: `/ws3/connect?subs=hub_<key>` on the main site's
// host. It keeps rooms, names each member after the account its token was
// issued to, names the first member the owner, echoes chat to everyone in the
// room (the sender too) and sends `hub_info` when someone joins. A test
// scripts members and owners and sends `hub_info` itself.
import { holderOf } from './auth.mjs'

export const HUB_PATH = '/ws3/connect'

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

const roomKey = (query) => {
  const subs = query.get('subs') ?? ''
  return subs.startsWith('hub_') ? subs.slice(4) : undefined
}

export function createHub(standin) {
  // key -> { owner, users: Map(name -> watch_data), sockets: Map(ws -> name) }
  const rooms = new Map()
  let nextMessageId = 1
  // Off unless a test asks: the room's state after every member's state, as a server sends it on.
  let relayStates = false
  // key -> the status its handshake is refused with: a room that does not exist.
  const refused = new Map()

  const room = (key) => {
    if (!rooms.has(key)) rooms.set(key, { owner: undefined, users: new Map(), sockets: new Map() })
    return rooms.get(key)
  }
  const infoOf = (key) => {
    const r = room(key)
    return { owner: r.owner, users: [...r.users].map(([username, watch_data]) => ({ username, watch_data })) }
  }
  const toRoom = (key, message) => {
    const text = JSON.stringify(message)
    for (const ws of room(key).sockets.keys()) ws.send(text)
  }

  const endpoint = standin.socket(HUB_PATH, {
    hosts: ['api2'],
    accept: (ctx) => {
      if (!standin.state.accounts.access.has(bearer(ctx.headers))) return 401
      const key = roomKey(ctx.query)
      if (key === undefined) return 400
      return refused.get(key) ?? true
    },
    open: (ws, ctx) => {
      const key = roomKey(ctx.query)
      const name = holderOf(standin.state.accounts, bearer(ctx.headers)).username
      const r = room(key)
      r.sockets.set(ws, name)
      if (!r.users.has(name)) r.users.set(name, { is_paused: true, time: 0, episode: 0, anime_id: 0, translation: '' })
      r.owner ??= name
      ws.on('close', () => r.sockets.delete(ws))
      toRoom(key, { key: 'hub_info', value: infoOf(key) })
    },
    message: (ws, data, ctx) => {
      if (typeof data !== 'string') return
      let message
      try {
        message = JSON.parse(data)
      } catch {
        return
      }
      const key = roomKey(ctx.query)
      const name = room(key).sockets.get(ws)
      if (message?.key === 'send_my_data' && message.value?.watch_data) {
        room(key).users.set(name, message.value.watch_data)
        if (relayStates) toRoom(key, { key: 'hub_info', value: infoOf(key) })
      }
      if (message?.key === 'send_chat_message' && typeof message.value?.text === 'string') {
        toRoom(key, { key: 'hub_message', value: { ID: nextMessageId++, user_name: name, text: message.value.text } })
      }
    },
  })

  const dropAll = endpoint.reset
  endpoint.reset = () => {
    dropAll()
    rooms.clear()
    refused.clear()
    nextMessageId = 1
    relayStates = false
  }
  const parsed = (text) => {
    try {
      return JSON.parse(text)
    } catch {
      return undefined
    }
  }

  return Object.assign(endpoint, {
    /** The room's state as `hub_info` carries it. */
    info: infoOf,
    /** Scripts a member (an owner played by the test, for one). */
    setMember(key, username, watchData) {
      room(key).users.set(username, watchData)
    },
    setOwner(key, username) {
      room(key).owner = username
    },
    /** With `on`, every member's state is followed by the room's `hub_info` to all its members. */
    relayStates(on) {
      relayStates = Boolean(on)
    },
    /** Sends `hub_info` with the room's state, or with `value` as given. */
    sendInfo(key, value = infoOf(key)) {
      toRoom(key, { key: 'hub_info', value })
    },
    /** Refuses the key's handshake with `status` from now on, as for a room that does not exist. */
    refuseRoom(key, status = 404) {
      refused.set(key, status)
    },
    /** Closes the room: a close frame with `code` to each member. */
    closeRoom(key, code = 4404, reason = 'room closed') {
      for (const ws of room(key).sockets.keys()) ws.close(code, reason)
    },
    sendChat(key, message) {
      toRoom(key, { key: 'hub_message', value: message })
    },
    /** Keys of the rooms with a member connected. */
    openRooms() {
      return [...rooms].filter(([, r]) => r.sockets.size > 0).map(([key]) => key)
    },
    /** The last `send_my_data` payloads, oldest first. */
    states() {
      return endpoint.log.frames.map((f) => f.text && parsed(f.text)).filter((m) => m?.key === 'send_my_data').map((m) => m.value)
    },
  })
}

// The sample account's library (folders, watch history, titles watched lately)
// and its password change.
import { catalogue } from './catalogue.mjs'

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

export function myRoutes(standin) {
  const accounts = () => standin.state.accounts
  const signedIn = (headers) => accounts().access.has(bearer(headers))
  const unauthorized = { status: 401, json: { error: 'unauthorized' } }
  return [
    ['POST', 'app2/users/update/password', ({ headers, body }) => {
      if (!signedIn(headers)) return unauthorized
      if (typeof body?.password !== 'string' || body.password === '') return { status: 400, json: { error: 'no password' } }
      accounts().password = body.password
      return { json: {} }
    }],
  ]
}

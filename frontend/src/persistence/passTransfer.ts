// The worker's side of a call made with a pass (`openPass`): the text goes
// out as the body of a POST to the pass's address and the answer comes back
// as its body, so a cache file's text never crosses the page's thread. The
// kind of answer travels in a header, as for the shell's other scheme calls.
const REPLY_HEADER = 'X-Shell-Reply'

export type PassFetch = (url: string, init: RequestInit) => Promise<Response>

/** The call's answer as text (a text as it is, a value as JSON); rejects with the shell's error text. */
export async function sendWithPass(url: string, body = '', fetchWith: PassFetch = (url, init) => fetch(url, init)): Promise<string> {
  const response = await fetchWith(url, { method: 'POST', body, cache: 'no-store' })
  const kind = response.headers.get(REPLY_HEADER)
  const text = await response.text()
  if (kind === 't' || kind === 'o') return text
  throw new Error(kind === 'e' ? text : 'invalid reply from the shell')
}

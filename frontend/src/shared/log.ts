import { isAxiosError } from 'axios'

// Console lines carry a short text of our own: request and error objects hold
// addresses with queries and headers with tokens, so they never reach a log.
export function describeError(error: unknown): string {
  if (isAxiosError(error)) {
    if (error.response) return `HTTP ${error.response.status}`
    return error.code ?? 'no answer'
  }
  if (typeof error === 'string') return error.slice(0, 200)
  if (error instanceof Error) return error.message.slice(0, 200)
  return 'unknown error'
}

export function logFailure(prefix: string, error: unknown) {
  console.error(prefix, describeError(error))
}

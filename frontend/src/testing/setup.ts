import { Blob as NodeBlob } from 'node:buffer'
import { URL as NodeURL, URLSearchParams as NodeURLSearchParams } from 'node:url'
import { format } from 'node:util'
import { afterAll, afterEach } from 'vitest'

// The web view's URL classes make object addresses of its blobs and meet its
// fetch and form data; jsdom's own do neither, so the tests take Node's.
globalThis.URL = NodeURL as unknown as typeof URL
globalThis.URLSearchParams = NodeURLSearchParams as unknown as typeof URLSearchParams
globalThis.Blob = NodeBlob as unknown as typeof Blob

// A test that expects the code to log an error or a warning catches it with a
// spy of its own; anything else logged fails the test that was running, so a
// new fault cannot hide in the log. (A test's spy that stands in front of
// this one takes the lines it is given.)
// Redux Toolkit's development checks time themselves and warn when a busy
// machine makes them slow; that says nothing about the code under test.
const SLOW_STORE_CHECK = /^(Immutable|Serializable)StateInvariantMiddleware took \d+ms, which is more than the warning threshold/
const unexpected: string[] = []
for (const level of ['error', 'warn'] as const) {
  const print = console[level].bind(console)
  console[level] = (...args: unknown[]) => {
    const text = format(...args)
    if (level === 'warn' && SLOW_STORE_CHECK.test(text)) return
    unexpected.push(`console.${level}: ${text}`)
    print(...args)
  }
}

function failOnUnexpected() {
  if (unexpected.length === 0) return
  const lines = unexpected.splice(0)
  throw new Error(`logged without a test expecting it:\n${lines.join('\n')}`)
}
afterEach(failOnUnexpected)
// Lines that come after a file's last test.
afterAll(failOnUnexpected)

// The test runner's report in one line a test, with its error beneath a
// failure and its diagnostics kept: the runner's TAP form pads every line.
import { inspect } from 'node:util'

export default async function* reporter(source) {
  for await (const { type, data } of source) {
    const indent = '  '.repeat(data?.nesting ?? 0)
    if (type === 'test:pass' || type === 'test:fail') {
      const mark = type === 'test:pass' ? '✔' : '✖'
      yield `${indent}${mark} ${data.name} (${Math.round(data.details?.duration_ms ?? 0)} ms)\n`
      if (type === 'test:fail' && data.details?.error) {
        yield inspect(data.details.error, { depth: 4 }).replace(/^/gm, `${indent}    `) + '\n'
      }
    } else if (type === 'test:diagnostic') {
      yield `${indent}ℹ ${data.message}\n`
    } else if (type === 'test:stdout' || type === 'test:stderr') {
      yield data.message
    }
  }
}

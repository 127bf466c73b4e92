// Texts placed into a request path travel as one percent-encoded segment.
// "", "." and ".." would be dropped or resolved away by the address parser and
// reach another resource, so they are refused. Building the path never throws:
// a refused text leaves a mark that the API client fails before sending, so
// the caller sees an ordinary failed request.

// A raw NUL never comes out of encodeURIComponent, so the mark cannot be forged by a text.
const REFUSED = '\u0000refused-segment'
export const REFUSED_SEGMENT_ERROR = 'invalid path segment'

export function pathSegment(text: string | number): string {
  const value = String(text)
  if (value === '' || value === '.' || value === '..') return REFUSED
  return encodeURIComponent(value)
}

/** Whether a request address holds a refused segment. */
export function hasRefusedSegment(url: string | undefined): boolean {
  return (url ?? '').includes(REFUSED)
}

/** apiPath`folders/${title}/items` encodes each placed value as one segment. */
export function apiPath(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  let path = strings[0]
  values.forEach((value, i) => {
    path += pathSegment(value) + strings[i + 1]
  })
  return path
}

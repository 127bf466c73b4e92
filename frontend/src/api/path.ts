// Texts placed into a request path travel as one percent-encoded segment.
// "." and ".." would be resolved away by the address parser and reach
// another resource, so they are refused before anything is sent.
export function pathSegment(text: string | number): string {
  const value = String(text)
  if (value === '' || value === '.' || value === '..') throw new Error('invalid path segment')
  return encodeURIComponent(value)
}

/** apiPath`folders/${title}/items` encodes each placed value as one segment. */
export function apiPath(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  let path = strings[0]
  values.forEach((value, i) => {
    path += pathSegment(value) + strings[i + 1]
  })
  return path
}

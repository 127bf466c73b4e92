export interface HighlightPart {
  text: string
  match: boolean
}

// Every character of the search is taken as itself, so "(" or "\" cannot break the pattern.
const escapeForPattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')

/**
 * The text cut at every occurrence of the search, case aside; undefined when
 * the search holds nothing but blanks (the text is then shown unchanged).
 */
export function highlightParts(text: string, search: string): HighlightPart[] | undefined {
  if (search.trim() === '') return undefined
  const pattern = new RegExp(escapeForPattern(search), 'gi')
  const parts: HighlightPart[] = []
  let at = 0
  for (const found of text.matchAll(pattern)) {
    const start = found.index ?? 0
    if (start > at) parts.push({ text: text.slice(at, start), match: false })
    parts.push({ text: found[0], match: true })
    at = start + found[0].length
  }
  if (at < text.length) parts.push({ text: text.slice(at), match: false })
  return parts
}

// Descriptions carry bracket markup: "[[word]]" keeps the word, "[tag]" goes
// whole, and a stray bracket goes. One pass, linear in the text's length.

/** Finds `needle` at or after `from`, remembering the last hit so repeated scans stay linear. */
function finder(text: string, needle: string) {
  let last = -2
  return (from: number): number => {
    if (last === -1 || last >= from) return last
    last = text.indexOf(needle, from)
    return last
  }
}

export function stripMarkup(text: string | null | undefined): string {
  if (!text) return ''
  const nextClose = finder(text, ']')
  const nextDoubleClose = finder(text, ']]')
  let out = ''
  let i = 0
  while (i < text.length) {
    const ch = text[i]
    if (ch === '[') {
      if (text[i + 1] === '[') {
        const end = nextDoubleClose(i + 2)
        if (end >= 0) {
          out += text.slice(i + 2, end)
          i = end + 2
          continue
        }
      }
      const close = nextClose(i + 1)
      i = close >= 0 ? close + 1 : i + 1
      continue
    }
    if (ch !== ']') out += ch
    i++
  }
  return out
}

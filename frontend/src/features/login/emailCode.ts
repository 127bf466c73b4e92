/** Drops the first "L", "l", "R" and "r" of a typed code, each at most once, in that order. */
export function cleanEmailCode(code: string): string {
  let text = code
  for (const letter of ['L', 'l', 'R', 'r']) {
    const at = text.indexOf(letter)
    if (at >= 0) text = text.slice(0, at) + text.slice(at + 1)
  }
  return text
}

/** The chip's text for a number of unfinished downloads. */
export function downloadingText(count: number): string {
  const word = count % 10 === 1 && count % 100 !== 11 ? 'серии' : 'серий'
  return `Скачивание ${count} ${word}...`
}

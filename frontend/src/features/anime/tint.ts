// The poster's average colour tints the page. fast-average-color returns
// black when it cannot read the pixels (a poster of another origin), so black
// never replaces the colour shown.
import { FastAverageColor } from 'fast-average-color'

export const DEFAULT_POSTER_COLOR = '#111'
const FAILED = '#000000'

export interface ColorReader {
  getColor(resource: HTMLImageElement): { hex: string }
}

let shared: ColorReader | undefined
const defaultReader = () => (shared ??= new FastAverageColor())

/**
 * Whether the page may read the picture's pixels. One of another origin,
 * fetched without CORS, taints the canvas: reading it only fails, and the
 * library logs the SecurityError.
 */
export function pixelsReadable(image: Pick<HTMLImageElement, 'src' | 'crossOrigin'>, pageAddress = location.href): boolean {
  // A picture asked for with CORS loads only when its host allows the read.
  if (image.crossOrigin !== null) return true
  let page: URL
  let source: URL
  try {
    page = new URL(pageAddress)
    source = new URL(image.src, page)
  } catch {
    return false
  }
  if (source.protocol === 'data:' || source.protocol === 'blob:') return true
  // Compared by scheme and host: the page's own scheme has no origin in the URL parser.
  return source.protocol === page.protocol && source.host === page.host
}

/** The poster's colour, or undefined when it cannot be read. */
export function posterColor(image: HTMLImageElement, reader: ColorReader = defaultReader()): string | undefined {
  let hex: string
  try {
    hex = reader.getColor(image).hex
  } catch {
    hex = FAILED
  }
  if (typeof hex !== 'string' || !/^#[0-9a-f]{6}$/i.test(hex) || hex === FAILED) {
    console.log('Не удалось получить цвет постера')
    return undefined
  }
  return hex
}

// The colours of the posters seen lately: a title drawn again is tinted from
// its first frame, and its poster's pixels are not read again.
const REMEMBERED_POSTERS = 200
const remembered = new Map<string, string>()

export function rememberPosterColor(poster: string, color: string): void {
  remembered.delete(poster)
  remembered.set(poster, color)
  if (remembered.size > REMEMBERED_POSTERS) remembered.delete(remembered.keys().next().value!)
}

export const rememberedPosterColor = (poster: string | undefined) => (poster ? remembered.get(poster) : undefined)

/** "#rgb" or "#rrggbb" at alpha n/255 as an rgba() value; anything else is the default grey. */
export function withAlpha(color: string, alpha255: number): string {
  let digits = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color)?.[1] ?? '111'
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join('')
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16))
  return `rgba(${r}, ${g}, ${b}, ${+(alpha255 / 255).toFixed(4)})`
}

/** A vertical fade from the colour at `top`/255 through `middle`/255 to transparent. */
export function tintGradient(color: string, top: number, middle: number): string {
  return `linear-gradient(to bottom, ${withAlpha(color, top)}, ${withAlpha(color, middle)}, transparent)`
}

export const episodeListTint = (color: string) => tintGradient(color, 37, 21)
export const blockTint = (color: string) => tintGradient(color, 8, 5)
export const placeholderFill = (color: string) => withAlpha(color, 97)

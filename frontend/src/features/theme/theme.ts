// Pages that follow the chosen theme; every other page stays dark unless the
// theme is transparent.
const THEMED_PAGES = new Set(['loading', 'index', 'settings', 'my', 'search', 'profile', 'friends'])

export const DEFAULT_THEME = 'dark'

/** The root's class of the one theme through which the desktop shows. */
export const SEE_THROUGH_CLASS = 'theme-transparent'

/** The root element's class for a theme on a page. */
export function themeClassFor(theme: string, page: string): string {
  if (THEMED_PAGES.has(page) || theme === 'transparent') return 'theme-' + theme
  return 'theme-dark'
}

/** The theme kept from the last run, or "dark". */
export function storedTheme(): string {
  try {
    return localStorage.getItem('theme') || DEFAULT_THEME
  } catch {
    return DEFAULT_THEME
  }
}

const THEME_CYCLE: Record<string, string> = { dark: 'transparent', transparent: 'light', light: 'dark' }
const THEME_LABELS: Record<string, string> = { dark: 'Темная', light: 'Светлая', transparent: 'Прозрачная' }

export function nextTheme(theme: string): string {
  return Object.hasOwn(THEME_CYCLE, theme) ? THEME_CYCLE[theme] : DEFAULT_THEME
}

export function themeLabel(theme: string): string {
  return Object.hasOwn(THEME_LABELS, theme) ? THEME_LABELS[theme] : ''
}

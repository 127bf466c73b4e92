// The settings page's tabs and sections, and which of them a search and a tab let through.

export const SETTINGS_TABS = [
  { key: 'all', label: 'Все' },
  { key: 'account', label: 'Аккаунт' },
  { key: 'player', label: 'Плеер' },
  { key: 'discord', label: 'Discord' },
  { key: 'other', label: 'Прочее' },
] as const

export type SettingsTab = (typeof SETTINGS_TABS)[number]['key']

export type SectionName =
  | 'VersionSetting'
  | 'ConnectionInfoSetting'
  | 'AccountSetting'
  | 'PasswordSetting'
  | 'DiscordPresenceSetting'
  | 'PlayerChoiceSetting'
  | 'AltConnectionSetting'
  | 'SkipsCategorySetting'
  | 'SkipTimeSetting'
  | 'FavTranslationSetting'
  | 'WallpaperSetting'
  | 'HelpSetting'

export interface SectionDef {
  name: SectionName
  title: string
  tabs: readonly SettingsTab[]
}

// In the order of the page.
export const SETTING_SECTIONS: readonly SectionDef[] = [
  { name: 'VersionSetting', title: 'Версия приложения', tabs: ['all', 'other'] },
  { name: 'ConnectionInfoSetting', title: 'Информация о подключении', tabs: ['all', 'other'] },
  { name: 'AccountSetting', title: 'Управление аккаунтом', tabs: ['all', 'account'] },
  { name: 'PasswordSetting', title: 'Смена пароля', tabs: ['all', 'account'] },
  { name: 'DiscordPresenceSetting', title: 'Отображение активности в Discord', tabs: ['all', 'discord'] },
  { name: 'PlayerChoiceSetting', title: 'Выбор плеера', tabs: ['all', 'player'] },
  { name: 'AltConnectionSetting', title: 'Использовать альтернативное подключение', tabs: ['all', 'player'] },
  { name: 'SkipsCategorySetting', title: 'Пропуск моментов (опенинги/эндинги)', tabs: ['all', 'player'] },
  { name: 'SkipTimeSetting', title: 'Самостоятельная перемотка опенинга', tabs: ['all', 'player'] },
  { name: 'FavTranslationSetting', title: 'Избранная озвучка', tabs: ['all', 'player'] },
  { name: 'WallpaperSetting', title: 'Изображение на фоне', tabs: ['all', 'other'] },
  { name: 'HelpSetting', title: 'Помощь', tabs: ['all', 'other', 'account'] },
]

/** An empty search lets every title through; otherwise the title must contain it, case aside. */
export function titleMatches(title: string, search: string): boolean {
  return search === '' || title.toLowerCase().includes(search.toLowerCase())
}

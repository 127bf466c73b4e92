import { useState, type ComponentType } from 'react'
import { AccountSetting, ConnectionInfoSetting, HelpSetting, VersionSetting } from './InfoSettings'
import { PasswordSetting } from './PasswordSetting'
import {
  AltConnectionSetting,
  DiscordPresenceSetting,
  FavTranslationSetting,
  PlayerChoiceSetting,
  SkipsCategorySetting,
  SkipTimeSetting,
} from './PlayerSettings'
import { SETTING_SECTIONS, SETTINGS_TABS, type SectionName, type SettingsTab } from './sections'
import { SettingSection } from './SettingSection'
import { WallpaperSetting } from './WallpaperSetting'

const SECTION_CONTENT: Record<SectionName, ComponentType> = {
  VersionSetting,
  ConnectionInfoSetting,
  AccountSetting,
  PasswordSetting,
  DiscordPresenceSetting,
  PlayerChoiceSetting,
  AltConnectionSetting,
  SkipsCategorySetting,
  SkipTimeSetting,
  FavTranslationSetting,
  WallpaperSetting,
  HelpSetting,
}

export function SettingsPage() {
  const [search, setSearch] = useState('')
  const [tab, setTab] = useState<SettingsTab>('all')

  return (
    <div className="index-block">
      <input
        className="search_input"
        placeholder="Поиск по параметрам"
        value={search}
        onChange={(event) => {
          setSearch(event.target.value.toLowerCase())
          setTab('all')
        }}
      />
      <div
        className="index-block-top-buttons"
        style={{ marginBottom: 0, marginTop: 20 }}
        onContextMenu={(event) => event.preventDefault()}
      >
        {SETTINGS_TABS.map((entry) => (
          <button
            key={entry.key}
            className={entry.key === tab ? 'page_tab active' : 'page_tab'}
            onClick={() => setTab(entry.key)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {SETTING_SECTIONS.filter((section) => section.tabs.includes(tab)).map((section) => {
        const Content = SECTION_CONTENT[section.name]
        return (
          <SettingSection key={section.name} title={section.title} search={search}>
            <Content />
          </SettingSection>
        )
      })}
    </div>
  )
}

// Hosts fixed at build time from the shared settings file.
export interface Settings {
  apiHosts: string[]
  webSite: string
  shortSite: string
  helpSite: string
  mediaHost: string
}

declare const __VELMORA_SETTINGS__: Settings

export const SETTINGS: Settings = __VELMORA_SETTINGS__

// Hosts fixed at build time from the shared settings file.
export interface Settings {
  apiHosts: string[]
  webSite: string
  shortSite: string
  helpSite: string
  mediaHost: string
  /** The one outside dubbing group whose streams the platform relays (lower case). */
  groupSource: string
  /** Names that group in error reports. */
  groupReportLabel: string
  /** Sent as `ip` when a caller has none. */
  defaultClientIp: string
}

declare const __VELMORA_SETTINGS__: Settings

export const SETTINGS: Settings = __VELMORA_SETTINGS__

export const GROUP_SOURCE = SETTINGS.groupSource
export const GROUP_REPORT_LABEL = SETTINGS.groupReportLabel
export const DEFAULT_CLIENT_IP = SETTINGS.defaultClientIp

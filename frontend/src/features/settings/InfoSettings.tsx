import { useEffect, useState } from 'react'
import { useAppSelector } from '../../app/hooks'
import { getAppVersion, getOsType, openExternal } from '../../persistence/services'
import { SETTINGS } from '../../settings'
import { logFailure } from '../../shared/log'
import { selectInternetInfo } from '../common/commonSelectors'

export const ACCOUNT_PAGE = () => SETTINGS.webSite + '/account'
export const HELP_PAGE = () => SETTINGS.helpSite + '/?from=pc'
export const SUPPORT_PAGE = () => SETTINGS.shortSite + '/support'

function open(address: string) {
  openExternal(address).catch((error) => logFailure('Не удалось открыть браузер:', error))
}

export function AppVersionText() {
  const [version, setVersion] = useState<string | undefined>()
  useEffect(() => {
    let live = true
    getAppVersion().then(
      (value) => live && setVersion(String(value)),
      () => live && setVersion('error'),
    )
    return () => {
      live = false
    }
  }, [])
  if (version === undefined) return null
  return <>{`${version} (${getOsType()})`}</>
}

export function VersionSetting() {
  return (
    <p className="value-block">
      <AppVersionText />
    </p>
  )
}

export function ConnectionInfoSetting() {
  const info = useAppSelector(selectInternetInfo)
  const shown = (value: unknown) => (value === undefined || value === null ? '' : String(value))
  return (
    <p className="value-block spoiler">
      {`Местоположение: ${shown(info?.country)}, ${shown(info?.city)}`}
      <br />
      {`IP: ${shown(info?.ip)}`}
    </p>
  )
}

function LinkButton({ label, address }: { label: string; address: () => string }) {
  return (
    <button style={{ gap: 4 }} onClick={() => open(address())}>
      {label}
      <span className="material-symbols-rounded">link</span>
    </button>
  )
}

export function AccountSetting() {
  return (
    <>
      <p className="value-block">Управлять аккаунтом можно на сайте</p>
      <LinkButton label="Управление аккаунтом" address={ACCOUNT_PAGE} />
    </>
  )
}

export function HelpSetting() {
  return (
    <>
      <p className="value-block">
        Вы можете найти ответ на свой вопрос в нашем центре помощи, либо обратиться в нашу поддержку
      </p>
      <div className="settings-horizontal-buttons">
        <LinkButton label="Центр помощи" address={HELP_PAGE} />
        <LinkButton label="Поддержка" address={SUPPORT_PAGE} />
      </div>
    </>
  )
}

import { useEffect, useRef, useState } from 'react'
import { processControls, updater, type UpdateDownloadEvent, type UpdateRecord } from '../../bindings/shell'
import { flushJsonFiles } from '../../persistence/jsonFiles'

export interface UpdaterDeps {
  check(): Promise<UpdateRecord | null>
  downloadAndInstall(rid: number, onEvent: (event: UpdateDownloadEvent) => void): Promise<unknown>
  restart(): Promise<unknown>
}

const SHELL_UPDATER: UpdaterDeps = {
  check: updater.check,
  downloadAndInstall: updater.downloadAndInstall,
  restart: processControls.restart,
}

/** The check, with a failure written after "ch" and counted as no update. */
async function checkForUpdate(deps: UpdaterDeps): Promise<UpdateRecord | null> {
  try {
    return (await deps.check()) ?? null
  } catch (error) {
    console.log('ch', error)
    return null
  }
}

/**
 * The title bar's update button: shown while the updater offers an update;
 * a click checks again, then downloads and installs it. Checks once per
 * mount, so again after every full-screen episode (the title bar is gone then).
 */
export function UpdateButton({ deps = SHELL_UPDATER }: { deps?: UpdaterDeps }) {
  const [available, setAvailable] = useState(false)
  const [downloading, setDownloading] = useState(false)
  // The last download or installation failed: said on the button, which can be pressed again.
  const [failed, setFailed] = useState(false)
  // "downloading" is only set once the re-check answers; until then a second
  // click would start a second installer.
  const busy = useRef(false)

  useEffect(() => {
    let live = true
    deps.check().then(
      (update) => {
        console.log('update', update)
        if (live) setAvailable(Boolean(update))
      },
      (error) => {
        console.log('ch', error)
        if (live) setAvailable(false)
      },
    )
    return () => {
      live = false
    }
  }, [deps])

  const click = async () => {
    if (downloading || busy.current) return
    busy.current = true
    const update = await checkForUpdate(deps)
    if (!update) {
      setDownloading(false)
      busy.current = false
      return
    }
    setDownloading(true)
    setFailed(false)
    console.log('found update ' + update.version + ' from ' + update.date + ' with notes ' + update.body)
    try {
      // The installer ends the program: cache changes held back for quiet go first.
      await flushJsonFiles()
      await deps.downloadAndInstall(update.rid, (event) => {
        if (event.event === 'Started') console.log('started downloading ' + event.data.contentLength + ' bytes')
      })
    } catch (error) {
      console.error('update failed', error)
      setDownloading(false)
      setFailed(true)
      busy.current = false
      return
    }
    await deps.restart().catch((error: unknown) => console.error('restart failed', error))
  }

  if (!available) return null
  return (
    <div className="titlebar-button titlebar-updater-button" style={{ width: 'fit-content', padding: '0 10px', gap: 5 }} onClick={() => void click()}>
      {downloading ? (
        <>
          <div className="loader_horiz" style={{ width: 18, borderRadius: 4 }} />
          <p className="titlebar-text">Обновление загружается</p>
        </>
      ) : failed ? (
        <>
          <span className="material-symbols-rounded">error</span>
          <p className="titlebar-text">Ошибка обновления. Повторить?</p>
        </>
      ) : (
        <>
          <span className="material-symbols-rounded">download</span>
          <p className="titlebar-text">Доступно обновление</p>
        </>
      )}
    </div>
  )
}

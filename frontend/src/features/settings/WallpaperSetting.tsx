import type { ChangeEvent } from 'react'
import { saveWallpaper } from '../../persistence/services'
import { logFailure } from '../../shared/log'

export const WALLPAPER_DONE = 'Готово! Перезапустите приложение для обновления фона.'

// The root reads the picture once at start, so the user is told to restart.
async function store(bytes: Uint8Array) {
  try {
    await saveWallpaper(bytes)
  } catch (error) {
    logFailure('Не удалось сохранить изображение:', error)
    return
  }
  window.alert(WALLPAPER_DONE)
}

export function WallpaperSetting() {
  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target
    const file = input.files?.[0]
    if (!file) return
    let bytes: Uint8Array
    try {
      bytes = new Uint8Array(await file.arrayBuffer())
    } catch (error) {
      logFailure('Не удалось прочитать изображение:', error)
      return
    } finally {
      // The same file chosen again is a change too.
      input.value = ''
    }
    await store(bytes)
  }
  return (
    <>
      <p className="value-block">
        Вы можете установить изображение на задний фон приложения. После смены изображения перезайдите в приложение.
      </p>
      <div className="settings-horizontal-buttons">
        <div className="settings-value-button settings-input-button">
          Выбрать изображение
          <input className="invisible-button-input" type="file" accept="image/*" onChange={(event) => void choose(event)} />
        </div>
        <button className="settings-value-button" onClick={() => void store(new Uint8Array())}>
          Сбросить
        </button>
      </div>
    </>
  )
}

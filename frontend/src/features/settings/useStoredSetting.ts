import { useState } from 'react'
import { setStoredItem } from '../../persistence/localStorage'
import { logFailure } from '../../shared/log'

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch (error) {
    logFailure('Ошибка чтения настроек:', error)
    return null
  }
}

/** The stored value as read at mount, and a writer that stores (mirrored) and shows what it wrote. */
export function useStoredSetting(key: string): [string | null, (value: string) => void] {
  const [value, setValue] = useState(() => readStored(key))
  const write = (next: string) => {
    try {
      setStoredItem(key, next)
    } catch (error) {
      logFailure('Ошибка сохранения настроек:', error)
      return
    }
    setValue(next)
  }
  return [value, write]
}

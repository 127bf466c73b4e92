import type { ChangeEvent } from 'react'
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { logFailure } from '../../shared/log'

export type PictureKind = 'avatar' | 'banner'

export const AVATAR_SIZE = 250

/** Draws the picture stretched onto a canvas of exactly that size and encodes it as PNG. */
export function resizeImage(file: Blob, width: number, height: number): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const address = URL.createObjectURL(file)
    const image = new Image()
    const done = () => URL.revokeObjectURL(address)
    image.onload = () => {
      done()
      const canvas = document.createElement('canvas')
      canvas.width = width
      canvas.height = height
      const context = canvas.getContext('2d')
      if (!context) {
        reject(new Error('Failed to create blob.'))
        return
      }
      context.drawImage(image, 0, 0, width, height)
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('Failed to create blob.'))), 'image/png')
    }
    image.onerror = () => {
      done()
      reject(new Error('Не удалось прочитать изображение'))
    }
    image.src = address
  })
}

/**
 * Uploads the first chosen file as the part "upload". An avatar other than a
 * GIF goes as a 250 x 250 PNG; a GIF and any banner go as they are. Nothing
 * is shown either way; a failure is written to the console.
 */
export async function uploadUserImage(event: Pick<ChangeEvent<HTMLInputElement>, 'target'>, kind: PictureKind): Promise<void> {
  const file = event.target.files?.[0]
  if (!file) return
  try {
    const form = new FormData()
    if (file.type === 'image/gif' || kind === 'banner') form.append('upload', file)
    // Unnamed picture data travels under the name "blob".
    else form.append('upload', await resizeImage(file, AVATAR_SIZE, AVATAR_SIZE))
    await apiClient.post(apiPath`media/a/upload/${kind}`, form)
  } catch (error) {
    logFailure('Ошибка загрузки изображения:', error)
  }
}

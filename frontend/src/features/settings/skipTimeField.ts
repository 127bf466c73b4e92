import { getSkipTime } from '../../persistence/settings'

/** The seconds field shows the skip time in force while its own value is 0. */
export function skipFieldShown(value: number, skipTime: () => number = getSkipTime): number {
  return value === 0 ? skipTime() : value
}

/** What a change of the field stores: the number typed as decimal text, "0" for an empty field. */
export function skipFieldValue(fieldText: string): number {
  if (fieldText.trim() === '') return 0
  const value = Number(fieldText)
  return Number.isFinite(value) ? value : 0
}

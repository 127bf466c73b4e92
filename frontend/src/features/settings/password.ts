// The new password's checks, in the order the user meets them; the first that fails is the answer.
export function passwordProblem(first: string, second: string): string | undefined {
  if (first !== second) return 'Введенные пароли не совпадают!'
  if (first.length < 8) return 'Пароль слишком ненадежный!'
  if (first.includes(' ')) return 'Пароль содержит пробелы!'
  return undefined
}

export const PASSWORD_CHANGED = 'Пароль успешно изменен!'
export const PASSWORD_CHANGE_FAILED = 'Ошибка смены пароля.'

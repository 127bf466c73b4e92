// The texts the player shows in its message line, shared by the stream rules and the choice of what plays.
export const MESSAGES = {
  loading: 'Загрузка...',
  notFoundTry: 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.',
  notFoundChange: 'Видеоматериал не найден. Смените серию или озвучку.',
  onlyAuth: 'Видеоматериал доступен только для зарегистрированных пользователей.',
  network: 'Произошла ошибка сети.',
  media: 'Произошла ошибка загрузки.',
} as const

import { useEffect, useState } from 'react'
import { apiClient } from '../../app/composition'
import { clearTokens, sessionEndedNotice, storeSignIn } from '../../api/tokens'
import { getOsType, openExternal } from '../../persistence/services'
import { SETTINGS } from '../../settings'
import { logFailure } from '../../shared/log'
import { beginBrowserSignIn, endBrowserSignIn, onBrowserSignInFailed } from '../deepLinks/browserSignIn'
import { Loader } from '../../widgets/Loader'
import { AuthInput } from './AuthInput'
import { cleanEmailCode } from './emailCode'
import { LOGO_IMAGE } from './logo'

export type AuthMode = 'browser' | 'passwd' | 'email' | 'menu'

interface SignInAnswer {
  accessToken?: unknown
  refreshToken?: unknown
}

const filled = (value: unknown): value is string => typeof value === 'string' && value.length > 0

/**
 * Stores a sign-in answer holding both tokens: "stored", "missing" (a token
 * absent from the answer: nothing happens) or "lost" (the tokens would not
 * stay in storage, so the user would not stay signed in).
 */
function storeAnswer(answer: SignInAnswer | undefined): 'stored' | 'missing' | 'lost' {
  if (!filled(answer?.accessToken) || !filled(answer?.refreshToken)) return 'missing'
  endBrowserSignIn()
  return storeSignIn(answer.accessToken, answer.refreshToken) ? 'stored' : 'lost'
}

/** Loads the signed-in user; resolves with whether "users/me" gave one. */
export type LoadUser = () => Promise<boolean>

export function AuthPage({ getUserInfo }: { getUserInfo: LoadUser }) {
  const [authMode, setAuthMode] = useState<AuthMode>(() => (getOsType() === 'windows' ? 'browser' : 'passwd'))
  const [loginText, setLoginText] = useState('')
  const [passwordText, setPasswordText] = useState('')
  const [codeSent, setCodeSent] = useState(false)
  const [authFailed, setAuthFailed] = useState(false)
  const [authBusy, setAuthBusy] = useState(false)
  const [sessionEnded, setSessionEnded] = useState(sessionEndedNotice)
  // The browser form's own error line: its sign-in came back but the user could not be loaded.
  const [browserFailed, setBrowserFailed] = useState(false)
  useEffect(() => onBrowserSignInFailed(() => setBrowserFailed(true)), [])

  // A sign-in counts once the user is loaded: when "users/me" fails the page
  // says so and forgets the new tokens, so the next press starts afresh.
  const signedIn = (answer: SignInAnswer | undefined) => {
    const stored = storeAnswer(answer)
    if (stored !== 'stored') {
      setAuthBusy(false)
      if (stored === 'lost') setAuthFailed(true)
      return
    }
    void getUserInfo().then(
      (known) => !known,
      () => true,
    ).then((failed) => {
      setAuthBusy(false)
      if (!failed) return
      clearTokens()
      setAuthFailed(true)
    })
  }

  // The login page is signed out: tokens left from an earlier sign-in must
  // not go out as the bearer of the sign-in requests.
  const begin = () => {
    setSessionEnded(false)
    setAuthBusy(true)
    clearTokens()
  }

  const passwordSignIn = () => {
    begin()
    apiClient.post<SignInAnswer>('app2/auth/login', { username: loginText, password: passwordText }).then(
      (answer) => signedIn(answer.data),
      () => {
        setAuthBusy(false)
        setAuthFailed(true)
        setLoginText('')
        setPasswordText('')
      },
    )
  }

  const sendCode = () => {
    begin()
    if (!loginText || !loginText.includes('@')) {
      setAuthFailed(true)
      setAuthBusy(false)
      return
    }
    apiClient.post('app2/auth/email/send', { redirect: SETTINGS.webSite + '/auth/email', email: loginText }).then(
      () => {
        setCodeSent(true)
        setAuthFailed(false)
        setPasswordText('')
        setAuthBusy(false)
      },
      () => {
        setAuthFailed(true)
        setLoginText('')
        setPasswordText('')
        setAuthBusy(false)
      },
    )
  }

  const codeSignIn = () => {
    begin()
    apiClient.post<SignInAnswer>('app2/auth/email/login', { code: cleanEmailCode(passwordText) }).then(
      (answer) => signedIn(answer.data),
      () => {
        setAuthFailed(true)
        setAuthBusy(false)
      },
    )
  }

  const browserSignIn = () => {
    setSessionEnded(false)
    setBrowserFailed(false)
    beginBrowserSignIn()
    openExternal(SETTINGS.shortSite + '/auth/goapp').catch((error) => logFailure('Не удалось открыть браузер:', error))
  }

  const failureLine = <p style={{ color: 'crimson' }}>Ошибка авторизации. Проверьте данные</p>
  const errorLine = authFailed && failureLine
  const buttonRow = (children: React.ReactNode) => (
    <div className="auth-choose-buttons" style={{ marginTop: 25, marginBottom: 20 }}>
      {children}
    </div>
  )

  let form: React.ReactNode
  switch (authMode) {
    case 'browser':
      form = (
        <>
          {browserFailed && failureLine}
          <button className="auth_button" onClick={browserSignIn}>
            Авторизоваться через браузер
          </button>
          <p className="auth_text_2">
            Вы будете перенаправленны на сайт. Авторизируйтесь на сайте, а после вернитесь в приложение.
          </p>
        </>
      )
      break
    case 'passwd':
      form = (
        <>
          {errorLine}
          <AuthInput title="Имя пользователя" value={loginText} setValue={setLoginText} />
          <AuthInput title="Пароль" value={passwordText} setValue={setPasswordText} type="password" />
          {buttonRow(
            <>
              {/* "Назад" has no step of its own: it signs in like "Продолжить". */}
              <button className="auth-button" onClick={passwordSignIn}>
                Назад
              </button>
              <button className="auth-button" onClick={passwordSignIn}>
                Продолжить
              </button>
            </>,
          )}
        </>
      )
      break
    case 'email':
      form = (
        <>
          {errorLine}
          <AuthInput title="Email" value={loginText} setValue={setLoginText} />
          {codeSent && <AuthInput title="Код с почты" value={passwordText} setValue={setPasswordText} />}
          {buttonRow(
            <button className="auth-button" onClick={codeSent ? codeSignIn : sendCode}>
              Продолжить
            </button>,
          )}
        </>
      )
      break
    case 'menu':
      form = (
        <div className="auth-form">
          <div className="auth-choose-buttons">
            <button className="auth-choose-menu-button" onClick={() => setAuthMode('browser')}>
              через браузер
            </button>
            <button className="auth-choose-menu-button" onClick={() => setAuthMode('passwd')}>
              с помощью пароля
            </button>
            <button className="auth-choose-menu-button" onClick={() => setAuthMode('email')}>
              с Email
            </button>
          </div>
        </div>
      )
      break
  }

  return (
    <div className="auth_container">
      <img className="logo" src={LOGO_IMAGE} alt="logo" />
      <div className="auth_container_2">
        <p className="auth_text">Смотри 100+ аниме в 4К качестве вместе с друзьями</p>
        {authBusy && <Loader />}
        {sessionEnded && <p style={{ color: 'crimson' }}>Сессия завершена. Авторизуйтесь снова</p>}
        {form}
        {authMode !== 'menu' && (
          <p className="text_button" onClick={() => setAuthMode('menu')}>
            Вы также можете использовать другие методы авторизации
          </p>
        )}
      </div>
    </div>
  )
}

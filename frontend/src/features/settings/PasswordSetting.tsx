import { useState } from 'react'
import { apiClient } from '../../app/composition'
import { logFailure } from '../../shared/log'
import { PASSWORD_CHANGE_FAILED, PASSWORD_CHANGED, passwordProblem } from './password'

export function PasswordSetting() {
  const [first, setFirst] = useState('')
  const [second, setSecond] = useState('')
  const [result, setResult] = useState('')

  const change = () => {
    const problem = passwordProblem(first, second)
    if (problem) {
      setResult(problem)
      return
    }
    // The button stays usable while a request runs; the last answer to arrive is shown.
    apiClient.post('app2/users/update/password', { password: first }).then(
      () => {
        setResult(PASSWORD_CHANGED)
        setFirst('')
        setSecond('')
      },
      (error) => {
        // Only a short text of our own: the request's body holds the new password.
        logFailure('Ошибка смены пароля:', error)
        setResult(PASSWORD_CHANGE_FAILED)
      },
    )
  }

  return (
    <>
      <input
        className="settings-value-input search_input"
        type="password"
        placeholder="Введите новый пароль"
        value={first}
        onChange={(event) => setFirst(event.target.value)}
      />
      <input
        className="settings-value-input search_input"
        type="password"
        placeholder="Введите новый пароль еще раз"
        value={second}
        onChange={(event) => setSecond(event.target.value)}
      />
      <button className="settings-value-button" onClick={change}>
        Сменить
      </button>
      {result !== '' && <p className="settings-result-text">{result}</p>}
    </>
  )
}

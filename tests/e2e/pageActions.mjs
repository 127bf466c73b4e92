// What a user does on the page, for tests that drive the program through
// WebDriver: find by text, press, type, sign in with the sample account.
import { waitFor } from './harness.mjs'
import { ELEMENT_KEY } from './webdriver.mjs'

export const USER = 'tester'
export const PASSWORD = 'correct horse'

export async function byText(session, css, text) {
  const found = await session.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); return el || null`,
    [css, text],
  )
  if (!found) throw new Error(`no ${css} reading "${text}"`)
  return found[ELEMENT_KEY]
}

// WebDriver's own click reports later windows on a display as not
// interactable, so the press is dispatched in the page.
export function press(session, element) {
  return session.execute('arguments[0].click()', [{ [ELEMENT_KEY]: element }])
}

export async function clickText(session, css, text) {
  await press(session, await waitFor(() => byText(session, css, text), { what: `${css} "${text}"` }))
}

export async function type(session, placeholder, text) {
  const input = await session.find(`input[placeholder="${placeholder}"]`)
  await session.call('POST', `/element/${input}/value`, { text })
}

export async function passwordSignIn(session, user = USER, password = PASSWORD) {
  await waitFor(() => session.find('input[placeholder="Пароль"]'), { what: 'the login form' })
  await type(session, 'Имя пользователя', user)
  await type(session, 'Пароль', password)
  await clickText(session, 'button', 'Продолжить')
}

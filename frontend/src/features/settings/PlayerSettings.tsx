import { useState } from 'react'
import { TRANSLATION_TEAMS } from './translationTeams'
import { skipFieldShown, skipFieldValue } from './skipTimeField'
import { useStoredSetting } from './useStoredSetting'

interface Choice {
  label: string
  value: string
}

function ChoiceButtons({ choices, write }: { choices: readonly Choice[]; write: (value: string) => void }) {
  return (
    <div className="settings-horizontal-buttons">
      {choices.map((choice) => (
        <button key={choice.label} className="settings-value-button" onClick={() => write(choice.value)}>
          {choice.label}
        </button>
      ))}
    </div>
  )
}

/** Presence stays on while the stored flag is missing or at most one character long. */
export const presenceOn = (stored: string | null) => (stored ?? '').length <= 1

export function DiscordPresenceSetting() {
  const [stored, write] = useStoredSetting('discord_rich_presence_disabled')
  const on = presenceOn(stored)
  return (
    <>
      <p className="value-block">Текущее значение: {on ? 'Включено' : 'Выключено'}</p>
      <button className="settings-value-button" onClick={() => write(on ? 'true' : '')}>
        {on ? 'Выключить' : 'Включить'}
      </button>
    </>
  )
}

export const playerChoiceLabel = (stored: string | null) =>
  stored === 'velmora' ? 'Velmora' : stored === 'kodik' ? 'Kodik' : 'Спрашивать'

const PLAYER_CHOICES: Choice[] = [
  { label: 'Спрашивать', value: '' },
  { label: 'Velmora', value: 'velmora' },
  { label: 'Kodik', value: 'kodik' },
]

export function PlayerChoiceSetting() {
  const [stored, write] = useStoredSetting('saved_player')
  return (
    <>
      <p className="value-block">Текущее значение: {playerChoiceLabel(stored)}</p>
      <ChoiceButtons choices={PLAYER_CHOICES} write={write} />
    </>
  )
}

export const altConnectionLabel = (stored: string | null) =>
  stored === 'true' ? 'Включено' : stored === 'false' ? 'Выключено' : 'Авто'

const ALT_CONNECTION_CHOICES: Choice[] = [
  { label: 'Авто', value: '' },
  { label: 'Включить', value: 'true' },
  { label: 'Выключить', value: 'false' },
]

export function AltConnectionSetting() {
  const [stored, write] = useStoredSetting('player_alt_conn')
  return (
    <>
      <p className="value-block">
        Если включено, то в плеере будет использоваться альтернативное соединение. Используйте если испытываете
        проблемы с воспроизведением видео. Текущее значение: {altConnectionLabel(stored)}
      </p>
      <ChoiceButtons choices={ALT_CONNECTION_CHOICES} write={write} />
    </>
  )
}

const SKIPS_LABELS: Record<string, string> = { none: 'Никакие', verified: 'Проверенные', all: 'Все' }

/** Missing, empty or one character long counts as "verified"; a value no button writes has no label. */
export function skipsCategoryLabel(stored: string | null): string {
  const value = stored === null || stored.length <= 1 ? 'verified' : stored
  return Object.hasOwn(SKIPS_LABELS, value) ? SKIPS_LABELS[value] : ''
}

const SKIPS_CHOICES: Choice[] = [
  { label: 'Никакие', value: 'none' },
  { label: 'Проверенные', value: 'verified' },
  { label: 'Все', value: 'all' },
]

export function SkipsCategorySetting() {
  const [stored, write] = useStoredSetting('skips_category')
  return (
    <>
      <p className="value-block">Текущее значение: {skipsCategoryLabel(stored)}</p>
      <ChoiceButtons choices={SKIPS_CHOICES} write={write} />
    </>
  )
}

export function SkipTimeSetting() {
  const [, write] = useStoredSetting('skipTime')
  const [value, setValue] = useState(0)
  return (
    <>
      <p className="value-block">
        Количество секунд на которое будет перематывать кнопка для самостоятельной перемотки опенинга
      </p>
      <input
        className="settings-value-input search_input"
        type="number"
        placeholder="Введите кол-во секунд"
        min={10}
        max={300}
        step={5}
        value={skipFieldShown(value)}
        onChange={(event) => {
          const typed = skipFieldValue(event.target.value)
          write(String(typed))
          setValue(typed)
        }}
      />
    </>
  )
}

/** The first three names, in list order, that contain the text (case aside); none for an empty text. */
export function translationSuggestions(text: string, names: readonly string[] = TRANSLATION_TEAMS): string[] {
  if (text === '') return []
  const wanted = text.toLowerCase()
  return names.filter((name) => name.toLowerCase().includes(wanted)).slice(0, 3)
}

export function FavTranslationSetting() {
  const [stored, write] = useStoredSetting('fav_trans')
  const [text, setText] = useState(stored ?? '')
  const choose = (name: string) => {
    setText(name)
    write(name)
  }
  return (
    <>
      <p className="value-block">Если вы укажите свою любимую озвучку, то плеер станет ее выбирать автоматически</p>
      <input
        className="settings-value-input search_input"
        placeholder="Начните писать"
        value={text}
        onChange={(event) => choose(event.target.value)}
      />
      {translationSuggestions(text).map((name) => (
        <button key={name} onClick={() => choose(name)}>
          {name}
        </button>
      ))}
    </>
  )
}

import { useState } from 'react'

export interface ChoiceVar {
  title: string
  options: { k: string; v: string }[]
}

export interface ChoiceModalProps {
  vars: ChoiceVar[]
  check?: { title: string; defaultValue?: boolean }
  button?: { text: string; cb: (active: string, remember: 'true' | 'false') => void }
}

export function ChoiceModal({ vars, check, button }: ChoiceModalProps) {
  const [active, setActive] = useState('Velmora')
  const [checked, setChecked] = useState(check?.defaultValue ?? false)
  return (
    <div className="velui_modal">
      <p className="velui_modal_title">Выберите плеер</p>
      {vars.map((option) => {
        const isActive = option.title === active
        return (
          <div key={option.title} className={isActive ? 'velui_var active' : 'velui_var'} onClick={() => setActive(option.title)}>
            <div className="velui_var_row title">
              <p className="velui_var_title">{option.title}</p>
            </div>
            {isActive &&
              option.options.map((line) => (
                <div key={line.k} className="velui_var_row second">
                  <p className="velui_var_option_row_text">{line.k}</p>
                  <p className="velui_var_option_row_text">{line.v}</p>
                </div>
              ))}
          </div>
        )
      })}
      {button && (
        <>
          <div style={{ height: 20 }} />
          <button className="velui_quad_button" onClick={() => button.cb(active, checked ? 'true' : 'false')}>
            {button.text.replace('{active}', active)}
          </button>
        </>
      )}
      {check && (
        <div className="velui_check" onClick={() => setChecked((now) => !now)}>
          <span className="material-symbols-rounded">{checked ? 'check' : 'close'}</span>
          <p className="velui_check_label">{check.title}</p>
        </div>
      )}
    </div>
  )
}

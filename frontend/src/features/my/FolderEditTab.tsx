import { useState } from 'react'
import { logFailure } from '../../shared/log'
import { clearFolder, deleteFolder, renameFolder } from '../folders/folders'
import { TabHeading } from './TabHeading'

// Each folder operation ends in a message; the tab row stays as it is until the page is opened again.
function report(operation: Promise<void>) {
  operation.then(
    () => window.alert('Успех!'),
    (error) => {
      logFailure('Ошибка операции с папкой:', error)
      window.alert('Ошибка!')
    },
  )
}

export function FolderEditTab({ title }: { title: string }) {
  const [name, setName] = useState('')
  return (
    <>
      <TabHeading text={`${title} (редактирование)`} loading={false} />
      <div className="index-block-content folders-settings-block-content">
        <div className="folders_edit_el">
          <p className="folders_edit_title">Новое название</p>
          <input className="settings-value-input search_input" value={name} onChange={(event) => setName(event.target.value)} />
          <button onClick={() => report(renameFolder(title, name))}>Применить</button>
        </div>
        <div className="folders_edit_el">
          <p className="folders_edit_title">Прочие действия</p>
          <div className="horizontal_buttons">
            <button onClick={() => report(clearFolder(title))}>Очистить папку</button>
            <button onClick={() => report(deleteFolder(title))}>Удалить папку</button>
          </div>
        </div>
      </div>
    </>
  )
}

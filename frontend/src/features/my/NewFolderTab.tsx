import { useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import { setPage } from '../common/commonSlice'
import { getFolder } from '../folders/folders'
import { TabHeading } from './TabHeading'

export function NewFolderTab() {
  const dispatch = useAppDispatch()
  const [name, setName] = useState('')
  const create = () => {
    // Reading a folder creates it; the page then opens afresh with the new list.
    getFolder(name).then(
      () => dispatch(setPage({ page: 'my' })),
      (error) => {
        logFailure('Ошибка создания папки:', error)
        window.alert('Ошибка!')
      },
    )
  }
  return (
    <>
      <TabHeading text="Новая папка" loading={false} />
      <div className="folders_edit_el">
        <p className="folders_edit_title">Название папки</p>
        <input className="settings-value-input search_input" value={name} onChange={(event) => setName(event.target.value)} />
        <button onClick={create}>Создать</button>
      </div>
    </>
  )
}

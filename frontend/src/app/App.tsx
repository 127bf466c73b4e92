import { useEffect } from 'react'
import { useAppSelector } from './hooks'
import { AuthPage } from '../features/login/AuthPage'
import { PageRouter } from '../features/navigation/pages'
import { restoreLocalStorage } from '../persistence/localStorage'

export function App() {
  const userInfo = useAppSelector((state) => state.common.common.userInfo)
  useEffect(() => {
    restoreLocalStorage().catch(() => console.error('Не удалось восстановить настройки'))
  }, [])
  if (userInfo === undefined || userInfo === null) return <AuthPage />
  return (
    <div className="page fs">
      <PageRouter />
    </div>
  )
}

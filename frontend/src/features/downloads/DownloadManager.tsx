import { useEffect, useMemo } from 'react'
import { useAppSelector, useAppStore } from '../../app/hooks'
import type { AppStore } from '../../app/store'
import { apiClient } from '../../app/composition'
import { downloadFile, downloadFileWithRetry, getAppDataDir } from '../../persistence/commands'
import { joinPath } from '../../persistence/services'
import { logFailure } from '../../shared/log'
import { addDownloadTask, removeTask, setDownloadStall, updateTaskStat } from '../videos/videosSlice'
import {
  addDownloadedEpisode,
  loadDownloadTasks,
  saveDownloadTasks,
  saveFragRecord,
  sha256Hex,
} from './downloadFiles'
import { BUDGET_RESET_MS, createDownloadManager, sleep, type ManagerEnvironment } from './downloadManager'
import { selectCurrentPage } from '../common/commonSelectors'
import { selectDownloadTasks, selectTasksToCancel } from '../videos/videosSelectors'

export function liveEnvironment(store: AppStore): ManagerEnvironment {
  return {
    fetchPlaylist: async (src) => {
      // An absolute stream address: the client sends no token and does not fail over.
      const answer = await apiClient.get(src, { responseType: 'text' })
      return typeof answer.data === 'string' ? answer.data : ''
    },
    getAppDataDir,
    downloadFile,
    downloadFileWithRetry,
    sha256Hex,
    joinPath,
    saveFragRecord,
    addDownloadedEpisode,
    loadDownloadTasks,
    saveDownloadTasks,
    tasks: () => selectDownloadTasks(store.getState()),
    addDownloadTask: (task) => store.dispatch(addDownloadTask(task)),
    updateTaskStat: (stat) => store.dispatch(updateTaskStat(stat)),
    removeTask: (task) => store.dispatch(removeTask(task)),
    setStall: (title, reason) => store.dispatch(setDownloadStall({ title, reason })),
    sleep,
    log: logFailure,
  }
}

/** Runs the episode downloads for the whole run; renders nothing. */
export function DownloadManager() {
  const store = useAppStore()
  const tasks = useAppSelector(selectDownloadTasks)
  const tasksToCancel = useAppSelector(selectTasksToCancel)
  const currentPage = useAppSelector(selectCurrentPage)
  const manager = useMemo(() => createDownloadManager(liveEnvironment(store)), [store])

  useEffect(() => {
    const timer = setInterval(() => manager.resetBudget(), BUDGET_RESET_MS)
    return () => clearInterval(timer)
  }, [manager])

  useEffect(() => manager.setCurrentPage(currentPage), [manager, currentPage])
  useEffect(() => manager.setTasksToCancel(tasksToCancel), [manager, tasksToCancel])
  useEffect(() => {
    manager.tasksChanged(tasks).catch((error) => logFailure('Ошибка загрузок:', error))
  }, [manager, tasks])

  return null
}

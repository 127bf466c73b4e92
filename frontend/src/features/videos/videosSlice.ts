import { createSlice, type PayloadAction } from '@reduxjs/toolkit'
import type { CancelRequest, DownloadTask } from '../../shared/types'

export interface VideosFields {
  downloadTasks: DownloadTask[]
  tasksToCancel: CancelRequest[]
  /** Per task title: why it stands still (its files cannot be stored). For the run only. */
  downloadStalls: Record<string, string>
}

export interface VideosState {
  videos: VideosFields
}

export const videosSlice = createSlice({
  name: 'videos',
  initialState: (): VideosState => ({ videos: { downloadTasks: [], tasksToCancel: [], downloadStalls: {} } }),
  reducers: {
    addDownloadTask: (state, action: PayloadAction<DownloadTask>) => {
      if (state.videos.downloadTasks.some((task) => task.title === action.payload.title)) return
      state.videos.downloadTasks.push(action.payload)
    },
    removeTask: (state, action: PayloadAction<{ title: string }>) => {
      state.videos.downloadTasks = state.videos.downloadTasks.filter((task) => task.title !== action.payload.title)
      delete state.videos.downloadStalls[action.payload.title]
    },
    /** Without a reason the task goes on again. */
    setDownloadStall: (state, action: PayloadAction<{ title: string; reason?: string }>) => {
      const { title, reason } = action.payload
      if (reason === undefined) delete state.videos.downloadStalls[title]
      else state.videos.downloadStalls[title] = reason
    },
    cancelTask: (state, action: PayloadAction<CancelRequest>) => {
      state.videos.tasksToCancel.push(action.payload)
    },
    setTasksToCancel: (state, action: PayloadAction<CancelRequest[]>) => {
      state.videos.tasksToCancel = action.payload
    },
    updateTaskStat: (state, action: PayloadAction<{ title: string; done: number; all: number }>) => {
      const { title, done, all } = action.payload
      const task = state.videos.downloadTasks.find((t) => t.title === title)
      if (!task) return
      task.fragsDone = done
      task.fragsAll = all
      if (done === all && all > 0) task.done = true
    },
  },
})

export const { addDownloadTask, removeTask, cancelTask, setTasksToCancel, updateTaskStat, setDownloadStall } = videosSlice.actions
export const videosReducer = videosSlice.reducer

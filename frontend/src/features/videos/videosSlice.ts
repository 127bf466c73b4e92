import { createSlice, type PayloadAction } from '@reduxjs/toolkit'
import type { CancelRequest, DownloadTask } from '../../shared/types'

export interface VideosFields {
  downloadTasks: DownloadTask[]
  tasksToCancel: CancelRequest[]
}

export interface VideosState {
  videos: VideosFields
}

export const videosSlice = createSlice({
  name: 'videos',
  initialState: (): VideosState => ({ videos: { downloadTasks: [], tasksToCancel: [] } }),
  reducers: {
    addDownloadTask: (state, action: PayloadAction<DownloadTask>) => {
      if (state.videos.downloadTasks.some((task) => task.title === action.payload.title)) return
      state.videos.downloadTasks.push(action.payload)
    },
    removeTask: (state, action: PayloadAction<{ title: string }>) => {
      state.videos.downloadTasks = state.videos.downloadTasks.filter((task) => task.title !== action.payload.title)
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

export const { addDownloadTask, removeTask, cancelTask, setTasksToCancel, updateTaskStat } = videosSlice.actions
export const videosReducer = videosSlice.reducer

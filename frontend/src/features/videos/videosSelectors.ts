// Readers of the videos slice; its fields sit under videos.videos for the same
// reason as common.common (peers read the live store at that depth).
import type { RootState } from '../../app/store'

export const selectDownloadTasks = (state: RootState) => state.videos.videos.downloadTasks
export const selectTasksToCancel = (state: RootState) => state.videos.videos.tasksToCancel
export const selectDownloadStalls = (state: RootState) => state.videos.videos.downloadStalls

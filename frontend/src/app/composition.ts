// The composition root: the app's one API client and its app socket are built
// here, wired to the app's store, so api/ and the features never reach for the
// store themselves. Tests build their own with createApiClient and AppSocket.
import { createApiClient } from '../api/client'
import { getAccessToken } from '../api/tokens'
import { WebSocketConnection } from '../bindings/shell'
import { AppSocket, appSocketUrl } from '../features/appSocket/appSocket'
import { setInternetInfo } from '../features/common/commonSlice'
import { endSession } from '../features/session/signOut'
import { getAppVersion } from '../persistence/services'
import { SETTINGS } from '../settings'
import { appStore } from './store'

export const api = createApiClient({
  hosts: SETTINGS.apiHosts,
  onInternetInfo: (info) => appStore.dispatch(setInternetInfo(info)),
  onSessionEnded: () => endSession(appStore.dispatch),
})
export const apiClient = api.http
export const getClientTag = () => api.getClientTag()
export const reportError = (classification: string, error: string | string[]) => api.reportError(classification, error)
export const loadInternetInfo = () => api.loadInternetInfo()
export const renewTokens = () => api.renewTokens()
export const renewRefusedToken = () => api.renewRefusedToken()

export const appSocket = new AppSocket({
  url: appSocketUrl(SETTINGS.apiHosts),
  connect: (url, headers) => WebSocketConnection.connect(url, headers),
  accessToken: getAccessToken,
  renewToken: renewTokens,
  version: getAppVersion,
})

// Points the app's own API client at a stand-in started by the test: the
// client keeps its hosts, interceptors and failover, and only the transport
// swaps each configured host for the stand-in's host of the same rank.
import axios, { type AxiosAdapter } from 'axios'
import type { Agent } from 'node:https'
import { apiClient } from '../app/composition'
import { SETTINGS } from '../settings'

let inFlight = 0

/** Requests the app's client has sent to the stand-in and not yet had answered. */
export function apiRequestsInFlight(): number {
  return inFlight
}

export function routeApiClientTo(standinHosts: readonly string[], agent: Agent): () => void {
  const http = axios.getAdapter('http')
  const swap = (address: string | undefined) => {
    if (address === undefined) return address
    const rank = SETTINGS.apiHosts.findIndex((host) => address.startsWith(host))
    return rank < 0 ? address : standinHosts[rank] + address.slice(SETTINGS.apiHosts[rank].length)
  }
  const adapter: AxiosAdapter = async (config) => {
    inFlight += 1
    try {
      return await http({ ...config, baseURL: swap(config.baseURL), url: swap(config.url), httpsAgent: agent })
    } finally {
      inFlight -= 1
    }
  }
  const before = apiClient.defaults.adapter
  apiClient.defaults.adapter = adapter
  return () => {
    apiClient.defaults.adapter = before
  }
}

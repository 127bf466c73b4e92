// The stand-in's hosts: their names, ports and prefixes, and the test TLS files.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const repo = resolve(here, '../..')

export const PAGE_ORIGIN = 'app://localhost'

// Host names, their settings-file ports and the path prefix an API host lives under.
export const HOSTS = {
  api1: { port: 47401, prefix: '/res.mirror/', api: true },
  api2: { port: 47402, prefix: '/', api: true },
  api3: { port: 47403, prefix: '/', api: true },
  api4: { port: 47404, prefix: '/res.main/', api: true },
  short: { port: 47405, prefix: '/', api: false },
  help: { port: 47406, prefix: '/', api: false },
  media: { port: 47407, prefix: '/', api: false },
}

export function defaultTls() {
  return {
    cert: readFileSync(resolve(repo, 'tests/fixtures/tls/leaf.pem')),
    key: readFileSync(resolve(repo, 'tests/fixtures/tls/leaf.key')),
  }
}

export function caCertificate() {
  return readFileSync(resolve(repo, 'tests/fixtures/tls/ca.pem'))
}

// The ports of every host a build's settings name, by host name.
export function portsFromSettings(settings) {
  const portOf = (address) => Number(new URL(address).port)
  return {
    api1: portOf(settings.apiHosts[0]),
    api2: portOf(settings.apiHosts[1]),
    api3: portOf(settings.apiHosts[2]),
    api4: portOf(settings.apiHosts[3]),
    short: portOf(settings.shortSite),
    help: portOf(settings.helpSite),
    media: portOf(settings.mediaHost),
  }
}

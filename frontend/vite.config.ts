import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { defineConfig, type UserConfig } from 'vite'
import type { InlineConfig } from 'vitest/node'
import react from '@vitejs/plugin-react'

// The same settings file feeds the native build; a test build points both at
// the loopback stand-in through VELMORA_SETTINGS.
// Unit tests take the loopback settings, so a stray request never leaves the machine.
const defaultSettings = process.env.VITEST ? '../tests/settings.test.json' : '../config/settings.json'
const settingsPath = process.env.VELMORA_SETTINGS ?? resolve(import.meta.dirname, defaultSettings)
const settings = JSON.parse(readFileSync(settingsPath, 'utf8'))

// A constant the settings file lacks fails the build instead of reaching the page as undefined.
function required(key: string): unknown {
  const value = settings[key]
  if (value === undefined || value === null || value === '') throw new Error(`settings: "${key}" is missing in ${settingsPath}`)
  return value
}

// The web view reads woff2; the woff fallbacks the font packages list would
// only add dead weight to the executable.
const woff2Only = {
  name: 'velmora-woff2-only',
  generateBundle(_options: unknown, bundle: Record<string, { type: string; fileName: string; source?: string | Uint8Array }>) {
    for (const file of Object.values(bundle)) {
      if (file.type === 'asset' && file.fileName.endsWith('.css') && typeof file.source === 'string')
        file.source = file.source.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']?woff["']?\)/g, '')
    }
    for (const name of Object.keys(bundle)) {
      if (name.endsWith('.woff')) delete bundle[name]
    }
  },
}

// The icon font carries thousands of icons; the window draws only those the
// sources name, so the build keeps those alone (tools/subset_icons.py, with
// Debian's fontTools). The names kept are written beside the output folder
// for the tests that draw them. Cutting takes seconds, so each subset is kept
// in node_modules/.cache by the font's bytes and the names kept.
const iconCache = resolve(import.meta.dirname, 'node_modules/.cache/velmora-icons')
const iconSubset = {
  name: 'velmora-icon-subset',
  generateBundle(options: { dir?: string }, bundle: Record<string, { type: string; fileName: string; source?: string | Uint8Array }>) {
    for (const file of Object.values(bundle)) {
      if (file.type !== 'asset' || !/material-symbols-rounded.*\.woff2$/.test(file.fileName) || !(file.source instanceof Uint8Array)) continue
      const work = mkdtempSync(join(tmpdir(), 'velmora-icons-'))
      try {
        writeFileSync(join(work, 'in.woff2'), file.source)
        const names = join(options.dir ?? work, '..', 'icon-names.txt')
        execFileSync('/usr/bin/python3', [resolve(import.meta.dirname, '../tools/subset_icons.py'), '--cache', iconCache, join(work, 'in.woff2'), resolve(import.meta.dirname, 'src'), join(work, 'out.woff2'), names], { stdio: ['ignore', 'ignore', 'inherit'] })
        file.source = new Uint8Array(readFileSync(join(work, 'out.woff2')))
      } finally {
        rmSync(work, { recursive: true, force: true })
      }
    }
  },
}

// Vitest reads its own part of the same configuration.
const config: UserConfig & { test: InlineConfig } = {
  plugins: [woff2Only, iconSubset, react()],
  base: '/',
  define: {
    __VELMORA_SETTINGS__: JSON.stringify({
      apiHosts: settings.apiHosts,
      webSite: settings.webSite,
      shortSite: settings.shortSite,
      helpSite: settings.helpSite,
      mediaHost: settings.mediaHost,
      groupSource: required('groupSource'),
      groupReportLabel: required('groupReportLabel'),
      defaultClientIp: required('defaultClientIp'),
    }),
  },
  build: {
    outDir: process.env.VELMORA_DIST_DIR ?? resolve(import.meta.dirname, '../dist'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // The icon subset is known to take seconds on a cold cache; its timing table is noise.
    rolldownOptions: { output: { codeSplitting: false }, checks: { bundlerTimings: false } },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
  },
}

export default defineConfig(config)

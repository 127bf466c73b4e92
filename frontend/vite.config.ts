/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'

// The same settings file feeds the native build; a test build points both at
// the loopback stand-in through VELMORA_SETTINGS.
// Unit tests take the loopback settings, so a stray request never leaves the machine.
const defaultSettings = process.env.VITEST ? '../tests/settings.test.json' : '../config/settings.json'
const settingsPath = process.env.VELMORA_SETTINGS ?? resolve(__dirname, defaultSettings)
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

export default defineConfig({
  plugins: [woff2Only, react()],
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
    outDir: process.env.VELMORA_DIST_DIR ?? resolve(__dirname, '../dist'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
})

// The front end's modules keep the folder rules of frontend/HACKING.md and form
// no import cycle (type imports count too): a cycle makes the order modules
// load in decide what a module sees at start-up.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { describe, expect, test } from 'vitest'

const root = resolve(__dirname, '..')
const SOURCE = /\.(ts|tsx)$/
const TEST = /\.test\.tsx?$/
const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s*['"](\.[^'"]+)['"]|(?:^|\n)\s*import\s*['"](\.[^'"]+)['"]/g
const TYPE_ONLY = /^\s*(?:import|export)\s+type\b/

/**
 * Which folder may import which: the table of frontend/HACKING.md as data. A folder imports itself
 * and `settings.ts` (the hosts fixed at build time) always; "*" is anything but `testing/`, which
 * only tests import. `types` may be imported with `import type` only.
 */
const MAY_IMPORT: Record<string, { values: readonly string[]; types?: readonly string[] }> = {
  'app/': { values: ['*'] },
  'features/': {
    values: ['app/hooks.ts', 'app/composition.ts', 'api/', 'bindings/', 'persistence/', 'shared/', 'widgets/', 'features/'],
    types: ['app/store.ts'],
  },
  'widgets/': { values: ['shared/', 'persistence/', 'features/common/commonSlice.ts'], types: ['app/store.ts'] },
  'api/': { values: ['persistence/', 'shared/'] },
  'bindings/': { values: [] },
  'persistence/': { values: ['bindings/', 'shared/'] },
  'shared/': { values: [] },
  'testing/': { values: ['*'] },
  'main.tsx': { values: ['app/'] },
  'settings.ts': { values: [] },
}

interface Edge {
  target: string
  typeOnly: boolean
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name)
    if (entry.isDirectory()) return sourceFiles(path)
    return SOURCE.test(entry.name) ? [path] : []
  })
}

function resolveImport(from: string, specifier: string): string | undefined {
  const base = resolve(dirname(from), specifier)
  return [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')].find(
    (path) => SOURCE.test(path) && existsSync(path),
  )
}

function importEdges(files: readonly string[]): Map<string, Edge[]> {
  const edges = new Map<string, Edge[]>()
  for (const file of files) {
    const text = readFileSync(file, 'utf8')
    const targets = [...text.matchAll(IMPORT)].flatMap((m) => {
      const target = resolveImport(file, m[1] ?? m[2])
      return target ? [{ target, typeOnly: TYPE_ONLY.test(m[0]) }] : []
    })
    edges.set(file, targets)
  }
  return edges
}

/** Every cycle found by a depth-first walk, each as the files along it. */
function importCycles(edges: ReadonlyMap<string, readonly Edge[]>): string[][] {
  const cycles: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (file: string) => {
    state.set(file, 'open')
    path.push(file)
    for (const { target: next } of edges.get(file) ?? []) {
      if (state.get(next) === 'open') cycles.push(path.slice(path.indexOf(next)).map((f) => relative(root, f)))
      else if (!state.has(next)) visit(next)
    }
    path.pop()
    state.set(file, 'done')
  }
  for (const file of edges.keys()) if (!state.has(file)) visit(file)
  return cycles
}

/** The table's row a module (its path below `src/`) falls under; a feature is its own folder. */
function folderOf(path: string): string | undefined {
  const feature = /^features\/[^/]+\//.exec(path)
  if (feature) return feature[0]
  return Object.keys(MAY_IMPORT).find((row) => (row.endsWith('/') ? path.startsWith(row) : path === row))
}

const covers = (entry: string, path: string) => (entry.endsWith('/') ? path.startsWith(entry) : path === entry)

/** Whether the table lets `from` import `to` (paths below `src/`). */
function allowed(from: string, to: string, typeOnly: boolean): boolean {
  const own = folderOf(from)
  if (own === undefined) return false
  if (covers(own, to) || to === 'settings.ts') return true
  if (to.startsWith('testing/')) return false
  const rule = MAY_IMPORT[own.startsWith('features/') ? 'features/' : own]
  if (rule.values.some((entry) => entry === '*' || covers(entry, to))) return true
  return typeOnly && (rule.types ?? []).some((entry) => covers(entry, to))
}

function forbiddenEdges(edges: ReadonlyMap<string, readonly Edge[]>): string[] {
  return [...edges].flatMap(([file, targets]) => {
    const from = relative(root, file)
    return targets.filter((edge) => !allowed(from, relative(root, edge.target), edge.typeOnly)).map((edge) => `${from} -> ${relative(root, edge.target)}`)
  })
}

const modules = importEdges(sourceFiles(root).filter((f) => !TEST.test(f)))

test('no module of the front end imports itself back through others', () => {
  expect(importCycles(modules)).toEqual([])
})

describe('folder rules', () => {
  test('every import keeps the table of frontend/HACKING.md', () => {
    expect(forbiddenEdges(modules)).toEqual([])
  })

  test.each([
    ['api/client.ts', 'features/common/commonSlice.ts', false, false],
    ['api/client.ts', 'app/store.ts', true, false],
    ['persistence/settings.ts', 'app/store.ts', true, false],
    ['persistence/settings.ts', 'shared/log.ts', false, true],
    ['features/my/HistoryTab.tsx', 'app/store.ts', true, true],
    ['features/my/HistoryTab.tsx', 'app/store.ts', false, false],
    ['features/my/HistoryTab.tsx', 'features/player/openPlayer.ts', false, true],
    ['features/my/HistoryTab.tsx', 'testing/render.tsx', false, false],
    ['app/App.tsx', 'testing/hooks.ts', false, false],
    ['widgets/AnimeCard.tsx', 'features/common/commonSlice.ts', false, true],
    ['widgets/AnimeCard.tsx', 'features/common/commonSelectors.ts', false, false],
    ['shared/userPictures.ts', 'settings.ts', false, true],
    ['shared/log.ts', 'bindings/shell.ts', false, false],
    ['bindings/shell.ts', 'shared/log.ts', false, false],
    ['unknown.ts', 'shared/log.ts', false, false],
  ])('%s -> %s (type only %s) is allowed: %s', (from, to, typeOnly, ok) => {
    expect(allowed(from, to, typeOnly)).toBe(ok)
  })
})

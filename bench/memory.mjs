// Memory of a program and every process it started (its web processes).
import { readFileSync, readdirSync } from 'node:fs'

export function descendants(pid) {
  const all = [pid]
  for (let i = 0; i < all.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${all[i]}/task`)) {
        const text = readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim()
        if (text) all.push(...text.split(/\s+/).map(Number))
      }
    } catch {
      // gone meanwhile
    }
  }
  return all
}

// PSS and USS of each of the program's processes, KiB, by process name, so a
// figure that moves can be laid at one process's door.
export function byProcess(pid) {
  const rows = []
  for (const p of descendants(pid)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8')
      const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0)
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim()
      // Anonymous pages are the process's own whatever else runs; USS also
      // counts the clean pages of a library only this process maps now,
      // which jump when another program using the library quits.
      rows.push({ pid: p, name, pss: field('Pss'), rss: field('Rss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') })
    } catch {
      // gone meanwhile
    }
  }
  return rows
}

export function pssKiB(pid) {
  return byProcess(pid).reduce((total, row) => total + row.pss, 0)
}

// USS (what the processes alone hold) and PSS (shared pages split among
// their users, so it moves with unrelated processes), KiB over all processes.
export function memoryKiB(pid) {
  const rows = byProcess(pid)
  const sum = (key) => rows.reduce((total, row) => total + row[key], 0)
  return { uss: sum('uss'), pss: sum('pss'), anon: sum('anon') }
}

/**
 * A process tree's memory while a page plays, sampled every `everyMs` over
 * `ms`. The level is a saw: fragment buffers the engine no longer needs go
 * tens of MiB at a time (up to 70 MiB at 720p), when its collector gets to
 * them, so one sample lands anywhere between what the page keeps and that
 * plus garbage.
 * The floor (the least sample) is what the episode kept, which is what climbs
 * when something is kept episode after episode; the median and the peak are
 * given beside it.
 */
export async function memoryLevel(pid, ms, everyMs = 500) {
  const samples = []
  const t0 = performance.now()
  for (;;) {
    const sample = memoryKiB(pid)
    // A tree that has quit reads as nothing, which is no level.
    if (sample.uss > 0) samples.push(sample)
    const left = t0 + ms - performance.now()
    if (left <= 0) break
    await new Promise((resolve) => setTimeout(resolve, Math.min(everyMs, left)))
  }
  if (samples.length === 0) return { uss: NaN, anon: NaN, pss: NaN, median: NaN, peak: NaN }
  const sorted = (key) => samples.map((s) => s[key]).sort((a, b) => a - b)
  const uss = sorted('uss')
  return { uss: uss[0], anon: sorted('anon')[0], pss: sorted('pss')[0], median: uss[Math.floor(uss.length / 2)], peak: uss.at(-1) }
}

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
      rows.push({ pid: p, name, pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') })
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
  return { uss: rows.reduce((total, row) => total + row.uss, 0), pss: rows.reduce((total, row) => total + row.pss, 0) }
}

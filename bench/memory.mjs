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

export function pssKiB(pid) {
  let total = 0
  for (const p of descendants(pid)) {
    try {
      total += Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1])
    } catch {
      // gone meanwhile
    }
  }
  return total
}

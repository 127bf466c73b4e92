// Process trees of the programs the benchmarks measure, read from /proc.
import { readFileSync, readdirSync } from 'node:fs'

/** The process and all its descendants, parents first. */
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

import { useCallback, useEffect, useState } from 'react'
import { updateRichPresence } from '../../persistence/commands'
import { columnsForWidth } from './columns'
import { HomeBlock } from './HomeBlock'
import { HOME_BLOCKS } from './homeBlocks'
import { HomeTopBlock } from './HomeTopBlock'

export const HOME_FAILED_TEXT = 'Не удалось загрузить подборки'

export function IndexPage() {
  // The window's width from the first render: a guess would draw every block
  // twice, with other columns, before the first paint.
  const [width, setWidth] = useState(() => window.innerWidth)

  useEffect(() => {
    const measure = () => setWidth(window.innerWidth)
    measure()
    window.addEventListener('resize', measure)
    return () => window.removeEventListener('resize', measure)
  }, [])

  useEffect(() => {
    void updateRichPresence('Смотрит аниме в 4К', 'на velmora')
  }, [])

  // The blocks that have nothing to show because their requests failed.
  const [emptyFailures, setEmptyFailures] = useState<ReadonlySet<number>>(() => new Set())
  const onEmptyFailure = useCallback((number: number, failed: boolean) => {
    setEmptyFailures((former) => {
      if (former.has(number) === failed) return former
      const next = new Set(former)
      if (failed) next.add(number)
      else next.delete(number)
      return next
    })
  }, [])

  const columns = columnsForWidth(width)
  return (
    <div className="index-block">
      <HomeTopBlock />
      {emptyFailures.size > 0 && <p className="loader_text">{HOME_FAILED_TEXT}</p>}
      {HOME_BLOCKS.map((block) => (
        <HomeBlock key={block.number} block={block} columns={columns} onEmptyFailure={onEmptyFailure} />
      ))}
    </div>
  )
}

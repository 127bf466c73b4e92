import { useEffect, useState } from 'react'
import { updateRichPresence } from '../../persistence/commands'
import { columnsForWidth } from './columns'
import { HomeBlock } from './HomeBlock'
import { HOME_BLOCKS } from './homeBlocks'
import { HomeTopBlock } from './HomeTopBlock'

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

  const columns = columnsForWidth(width)
  return (
    <div className="index-block">
      <HomeTopBlock />
      {HOME_BLOCKS.map((block) => (
        <HomeBlock key={block.number} block={block} columns={columns} />
      ))}
    </div>
  )
}

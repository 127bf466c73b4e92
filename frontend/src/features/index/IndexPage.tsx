import { useEffect, useState } from 'react'
import { updateRichPresence } from '../../persistence/commands'
import { columnsForWidth } from './columns'
import { HomeBlock } from './HomeBlock'
import { HOME_BLOCKS } from './homeBlocks'
import { HomeTopBlock } from './HomeTopBlock'

const FIRST_WIDTH = 1024

export function IndexPage() {
  const [width, setWidth] = useState(FIRST_WIDTH)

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

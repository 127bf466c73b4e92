import { blockTint } from './tint'

export function CommentsBlock({ color }: { color: string }) {
  return (
    <div className="anime_watch_also anime_comments" style={{ background: blockTint(color) }}>
      <div className="anime_watch_also_title_block anime_comments_title_block">
        <div className="anime_comments_title_block_part">
          <p className="index-page-block-title anime-page-block-title">Комментарии</p>
          <p className="anime_comments_title_desc">Посмотрите что пишут другие пользователи об этом аниме!</p>
        </div>
        <div className="anime_watch_also_pages_buttons">
          <span style={{ fontSize: 12 }}>В разработке</span>
        </div>
      </div>
    </div>
  )
}

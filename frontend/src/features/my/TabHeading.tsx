import { Loader } from '../../widgets/Loader'

export function TabHeading({ text, loading }: { text: string; loading: boolean }) {
  return (
    <div className="index-page-block-title search-page-block-title" style={{ marginTop: 0 }}>
      <span className="search-page-block-title-text">{text}</span>
      {loading && (
        <div className="search_loader">
          <Loader size={28} />
        </div>
      )}
    </div>
  )
}

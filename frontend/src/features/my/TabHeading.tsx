import { Loader } from '../../widgets/Loader'

export function TabHeading({ text, loading }: { text: string; loading: boolean }) {
  return (
    <div className="index-page-block-title search-page-block-title" style={{ marginTop: 0 }}>
      {text}
      {loading && (
        <div className="search_loader">
          <Loader size={28} />
        </div>
      )}
    </div>
  )
}

export function IndexPage() {
  return <div className="index_page" />
}

export function Loader({ size = 23, color }: { size?: number; color?: string }) {
  return (
    <div className="loader" style={{ width: size, height: size }}>
      <div className="loader_circle" style={{ border: `5px solid ${color ?? 'var(--loader-color)'}` }} />
    </div>
  )
}

export function AuthInput({
  title,
  value,
  setValue,
  type = 'text',
}: {
  title: string
  value: string
  setValue: (value: string) => void
  type?: string
}) {
  return (
    <div className="auth-input">
      <p className={value ? 'auth-input-label active' : 'auth-input-label'}>{title}</p>
      <input
        type={type}
        name="username"
        className="search_input auth-input-input"
        placeholder={title}
        value={value}
        onChange={(event) => setValue(event.target.value)}
      />
    </div>
  )
}

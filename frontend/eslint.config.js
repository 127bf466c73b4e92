// Only rules that catch faults: the hook rules and promises left unhandled.
// No style rule: formatting is not checked here. Run from the repository's
// root (scripts/test.sh does), as the bridge's page script lies outside the
// front end.
import reactHooks from 'eslint-plugin-react-hooks'
import tseslint from 'typescript-eslint'

export default [
  {
    files: ['frontend/src/**/*.{ts,tsx}', 'shell/bridge/bridge.js'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: {
        // The page script belongs to no tsconfig: it is read with the front end's
        // compiler options (the DOM and the newer library).
        projectService: { allowDefaultProject: ['shell/bridge/bridge.js'], defaultProject: 'frontend/tsconfig.json' },
        tsconfigRootDir: new URL('..', import.meta.url).pathname,
      },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'react-hooks': reactHooks, '@typescript-eslint': tseslint.plugin },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // act's answer is typed a promise even when its callback is not async; a
      // sync act has finished when it returns, and React itself reports an
      // async one left unawaited on console.error, which fails the test.
      '@typescript-eslint/no-floating-promises': ['error', { allowForKnownSafeCalls: [{ from: 'package', name: 'act', package: 'react' }] }],
    },
  },
  {
    // The tests' top-level useFakeShell() and useStandin() register vitest
    // hooks (beforeEach, afterEach); they are not React hooks.
    files: ['frontend/src/**/*.test.{ts,tsx}'],
    rules: { 'react-hooks/rules-of-hooks': 'off' },
  },
]

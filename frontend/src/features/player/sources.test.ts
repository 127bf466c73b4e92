import { AxiosError, AxiosHeaders, type AxiosAdapter, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { apiClient } from '../../app/composition'
import { DEFAULT_CLIENT_IP, GROUP_REPORT_LABEL, GROUP_SOURCE, SETTINGS } from '../../settings'
import type { VideoSource } from '../../shared/types'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import {
  buildMasterUrl,
  cacheSources,
  compareQualityDesc,
  compareTranslations,
  getCachedSources,
  getDownloadSources,
  getVideoSources,
  qualityBadge,
  qualityKind,
  qualityKindInfo,
  qualityLabel,
} from './sources'

let shell: FakeShell
useFakeShell({ clearLocalStorage: true }, (fresh) => (shell = fresh))

const GROUP = GROUP_SOURCE
const src = (name: string) => `https://streams.test/${name}.m3u8`

// A scripted transport for the app's own client: every request is recorded
// with its parameters, and answered by the first handler whose key it matches.
type Scripted = { data?: unknown; status?: number; delay?: number }
interface Seen {
  kind: 'own' | 'group' | 'kodik' | 'report' | 'other'
  path: string
  params: Record<string, unknown>
  body: unknown
}
let seen: Seen[]
let events: string[]
let script: Partial<Record<Seen['kind'], Scripted>>
let restoreAdapter: (() => void) | undefined

function kindOf(config: InternalAxiosRequestConfig): Seen['kind'] {
  const url = config.url ?? ''
  if (url.startsWith('kodik/additional/')) return 'own'
  if (url.startsWith('reports/catch')) return 'report'
  if (url.startsWith('videos/sources/')) return config.params?.source === 'kodik' ? 'kodik' : 'group'
  return 'other'
}

function scriptTransport() {
  seen = []
  events = []
  script = {}
  const adapter: AxiosAdapter = async (config) => {
    const kind = kindOf(config)
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    seen.push({ kind, path: config.url ?? '', params: { ...(config.params ?? {}) }, body })
    events.push('start ' + kind)
    const answer = script[kind] ?? { data: [] }
    if (answer.delay) await new Promise((done) => setTimeout(done, answer.delay))
    events.push('end ' + kind)
    const response = { data: answer.data, status: answer.status ?? 200, statusText: '', headers: {}, config }
    if (response.status >= 400) {
      throw new AxiosError(`Request failed with status code ${response.status}`, 'ERR_BAD_REQUEST', config, null, {
        ...response,
        headers: new AxiosHeaders(),
      })
    }
    return response
  }
  const before = apiClient.defaults.adapter
  apiClient.defaults.adapter = adapter
  restoreAdapter = () => {
    apiClient.defaults.adapter = before
  }
}

const requestsOf = (kind: Seen['kind']) => seen.filter((s) => s.kind === kind)
const reports = () => requestsOf('report').map((r) => r.body)
const qualities = (list: VideoSource[]) => list.map((s) => [s.quality, s.srcName])

describe('with a scripted transport', () => {
  beforeEach(scriptTransport)
  afterEach(() => restoreAdapter?.())

  describe('getVideoSources', () => {
    test.each([
      {
        name: 'own, group and Kodik all offering 720 give the own one',
        title: GROUP,
        own: [{ quality: 720, src: src('own720') }],
        group: [{ quality: '720', src: src('g720'), srcName: 'G' }],
        kodik: [{ quality: '720', src: src('k720'), srcName: 'K' }],
        expected: [[720, 'velmora']],
      },
      {
        name: 'a Kodik 720 and a group 1080 are both kept, 1080 first',
        title: GROUP,
        own: [],
        group: [{ quality: '1080', src: src('g1080'), srcName: 'G' }],
        kodik: [{ quality: '720', src: src('k720'), srcName: 'K' }],
        expected: [[1080, 'G'], [720, 'K']],
      },
      {
        name: 'the text "720" and the number 720 are one quality',
        title: 'AniLibria',
        own: [{ quality: 720, src: src('own720') }, { quality: 480, src: src('own480') }],
        kodik: [{ quality: '720', src: src('k720'), srcName: 'K' }, { quality: 360, src: src('k360'), srcName: 'K' }],
        expected: [[720, 'velmora'], [480, 'velmora'], [360, 'K']],
      },
      {
        name: 'records that are not objects are skipped',
        title: 'AniLibria',
        own: [null, 7, { quality: 480, src: src('own480') }],
        kodik: ['x'],
        expected: [[480, 'velmora']],
      },
    ])('$name', async ({ title, own, group, kodik, expected }) => {
      script = { own: { data: own }, group: { data: group ?? [] }, kodik: { data: kodik } }
      const list = await getVideoSources(1, 2, title, '')
      expect(qualities(list)).toEqual(expected)
      expect(list.every((s) => typeof s.quality === 'number')).toBe(true)
    })

    test.each([
      ['the group title in capitals', GROUP.toUpperCase(), 1],
      ['the group title', GROUP, 1],
      ['another title', 'AniLibria', 0],
    ])('%s brings %i group requests; the requests start together', async (_name, title, groups) => {
      script = { own: { data: [], delay: 20 }, group: { data: [], delay: 20 }, kodik: { data: [], delay: 20 } }
      await getVideoSources(5, 3, title, '')
      expect(requestsOf('group')).toHaveLength(groups)
      const starts = events.filter((e) => e.startsWith('start')).length
      expect(events.slice(0, starts).every((e) => e.startsWith('start'))).toBe(true)
    })

    test('query values: translation and stored alt for own uploads; source, default ip and rnd for the others', async () => {
      localStorage.setItem('player_alt_conn', 'false')
      await getVideoSources(5, 3, GROUP, '')
      expect(requestsOf('own')[0]).toMatchObject({ path: 'kodik/additional/5/3', params: { translation: GROUP, alt: 'false' } })
      for (const [kind, source] of [['group', GROUP], ['kodik', 'kodik']] as const) {
        const request = requestsOf(kind)[0]
        expect(request.path).toBe('videos/sources/5/3')
        expect(request.params).toMatchObject({ translation: GROUP, source, ip: DEFAULT_CLIENT_IP })
        expect(Number.isInteger(request.params.rnd) && (request.params.rnd as number) >= 0 && (request.params.rnd as number) <= 999).toBe(true)
      }
      await getVideoSources(5, 3, 'x', '10.1.2.3')
      expect(requestsOf('kodik')[1].params.ip).toBe('10.1.2.3')
      localStorage.removeItem('player_alt_conn')
      await getVideoSources(5, 3, 'x', '')
      expect(requestsOf('own')[2].params.alt).toBe('')
    })

    test('own records keep their fields and get tags; relayed ones are reduced to four fields', async () => {
      script = {
        own: { data: [{ quality: 720, src: src('o'), uploader: 'kate', translation: 'AniLibria', ID: 9 }, { quality: 480, src: src('p') }] },
        group: { data: [{ quality: '1080', src: src('g'), srcName: 'Dub', extra: 1 }] },
      }
      const list = await getVideoSources(1, 1, GROUP, '')
      expect(list).toEqual([
        { quality: 1080, src: src('g'), srcName: 'Dub', tags: ['Источник: Dub'] },
        { quality: 720, src: src('o'), uploader: 'kate', translation: 'AniLibria', ID: 9, srcName: 'velmora', tags: ['Загрузил: kate', 'Озвучка: AniLibria'] },
        { quality: 480, src: src('p'), srcName: 'velmora', tags: ['Загрузил: ', 'Озвучка: '] },
      ])
    })

    test.each([
      ['every request failing with the group title', GROUP, { status: 404 }, 3],
      ['every request failing with another title', 'AniLibria', { status: 404 }, 2],
      ['answers that are not lists', GROUP, { data: { error: 'нет' } }, 3],
    ])('%s: an empty list and one report per failed request', async (_name, title, failure, count) => {
      script = { own: failure, group: failure, kodik: failure }
      const list = await getVideoSources(7, 4, title, '')
      expect(list).toEqual([])
      expect(buildMasterUrl(list)).toBe('')
      await settle()
      expect(reports()).toHaveLength(count)
      const byLabel = Object.fromEntries(reports().map((r: any) => [r.error.split('; ')[0], r]))
      const own = byLabel.velmora
      expect(own.classification).toBe('v3_get_sources;')
      expect(own.error.split('; ')).toEqual([
        'velmora',
        expect.any(String),
        `${SETTINGS.apiHosts[1]}kodik/additional/7/4?translation=${encodeURIComponent(title)}`,
      ])
      expect(byLabel.kodik.error.split('; ')).toEqual(['kodik', expect.any(String)])
      if (count === 3) expect(byLabel[GROUP_REPORT_LABEL].error.split('; ')).toEqual([GROUP_REPORT_LABEL, expect.any(String)])
    })

    test('one failing request leaves the others in the list', async () => {
      script = { own: { status: 400 }, kodik: { data: [{ quality: 360, src: src('k'), srcName: 'K' }] } }
      expect(qualities(await getVideoSources(1, 1, 'AniLibria', ''))).toEqual([[360, 'K']])
      await settle()
      expect(reports()).toHaveLength(1)
    })
  })

  describe('getDownloadSources', () => {
    test.each([
      {
        name: 'own uploads holding 1080 make no further request',
        title: GROUP,
        own: [{ quality: 1080, src: src('o1080') }],
        requests: ['own'],
      },
      {
        name: 'own 480 for the group brings the group, whose 720 makes Kodik unnecessary',
        title: GROUP,
        own: [{ quality: 480, src: src('o480') }],
        group: [{ quality: '720', src: src('g720'), srcName: 'G' }],
        requests: ['own', 'group'],
      },
      {
        name: 'own 576 for the group suppresses Kodik but not the group',
        title: GROUP,
        own: [{ quality: 576, src: src('o576') }],
        requests: ['own', 'group'],
      },
      {
        name: 'own 720 for the group asks nobody else',
        title: GROUP,
        own: [{ quality: 720, src: src('o720') }],
        requests: ['own'],
      },
      {
        name: 'another title with only 480 asks Kodik',
        title: 'AniLibria',
        own: [{ quality: 480, src: src('o480') }],
        kodik: [{ quality: '480', src: src('k480'), srcName: 'K' }],
        requests: ['own', 'kodik'],
      },
      {
        name: 'a failing own request still goes on to the others',
        title: GROUP,
        ownFailure: true,
        requests: ['own', 'group', 'kodik'],
      },
    ])('$name', async ({ title, own, group, kodik, requests, ownFailure }) => {
      script = {
        own: ownFailure ? { status: 404, delay: 10 } : { data: own, delay: 10 },
        group: { data: group ?? [], delay: 10 },
        kodik: { data: kodik ?? [], delay: 10 },
      }
      await getDownloadSources(1, 1, title, '')
      const asked = seen.filter((s) => s.kind !== 'report').map((s) => s.kind)
      expect(asked).toEqual(requests)
      // Each request starts only after the one before has answered.
      const flow = events.filter((e) => !e.endsWith('report'))
      expect(flow).toEqual(requests.flatMap((r) => ['start ' + r, 'end ' + r]))
    })

    test('lowest first, equal qualities all kept', async () => {
      script = {
        own: { data: [{ quality: 480, src: src('o480') }, { quality: 360, src: src('o360') }] },
        kodik: { data: [{ quality: '480', src: src('k480'), srcName: 'K' }, { quality: 720, src: src('k720'), srcName: 'K' }] },
      }
      const list = await getDownloadSources(1, 1, 'AniLibria', '')
      expect(qualities(list)).toEqual([[360, 'velmora'], [480, 'velmora'], [480, 'K'], [720, 'K']])
    })

    test.each([
      ['', 'https://h.test/res.mirror/', 'true'],
      ['', 'https://h.test/', 'false'],
      ['', null, 'false'],
      ['auto', 'https://res.h.test/', 'true'],
      ['true', 'https://h.test/', 'true'],
      ['false', 'https://res.h.test/', 'false'],
    ])('player_alt_conn "%s" with working_host %s sends alt %s', async (stored, host, alt) => {
      localStorage.setItem('player_alt_conn', stored)
      if (host !== null) localStorage.setItem('working_host', host)
      script = { own: { data: [{ quality: 1080, src: src('o') }] } }
      await getDownloadSources(1, 1, 'AniLibria', '')
      expect(requestsOf('own')[0].params.alt).toBe(alt)
    })
  })
})

describe('buildMasterUrl', () => {
  const S = (quality: number, address: string): VideoSource => ({ quality, src: address })
  const a = 'https://s.test/a.m3u8?x=1'
  const b = 'https://s.test/b.m3u8'
  const qa = 'q=1080p%2Chttps%3A%2F%2Fs.test%2Fa.m3u8%3Fx%3D1'
  const qb = 'q=480p%2Chttps%3A%2F%2Fs.test%2Fb.m3u8'
  const second = new URL(SETTINGS.apiHosts[1]).origin

  test.each([
    ['a prefixed base', 'https://127.0.0.1:47401/res.mirror/', [S(480, b), S(1080, a)], `https://127.0.0.1:47401/kodik/master-gen?${qa}&${qb}`],
    ['an empty base', '', [S(1080, a), S(480, b)], `${second}/kodik/master-gen?${qa}&${qb}`],
    ['no base', null, [S(1080, a)], `${second}/kodik/master-gen?${qa}`],
    ['an invalid base', 'not an address', [S(1080, a)], `${second}/kodik/master-gen?${qa}`],
    ['a base of another scheme', 'javascript:alert(1)', [S(1080, a)], `${second}/kodik/master-gen?${qa}`],
    ['a base with a query', 'https://h.test/x/?k=v#f', [S(1080, a)], `https://h.test/kodik/master-gen?${qa}`],
    ['only 10-character addresses', 'https://h.test/', [S(720, 'https://a1'), S(360, 'http://b')], ''],
    ['a 10- beside an 11-character address', 'https://h.test/', [S(360, 'https://a1'), S(720, 'https://a12')], 'https://h.test/kodik/master-gen?q=720p%2Chttps%3A%2F%2Fa12&q=360p%2Chttps%3A%2F%2Fa1'],
    ['a 9-character address is never listed', 'https://h.test/', [S(360, 'http://b1'), S(720, 'https://a12')], 'https://h.test/kodik/master-gen?q=720p%2Chttps%3A%2F%2Fa12'],
    ['no sources', 'https://h.test/', [], ''],
    ['equal qualities keep their order', 'https://h.test/', [S(720, b), S(720, a)], `https://h.test/kodik/master-gen?q=720p%2Chttps%3A%2F%2Fs.test%2Fb.m3u8&q=720p%2Chttps%3A%2F%2Fs.test%2Fa.m3u8%3Fx%3D1`],
  ])('%s', (_name, base, sources, expected) => {
    if (base !== null) localStorage.setItem('working_host', base)
    const frozen = Object.freeze(sources.map((s) => Object.freeze(s)))
    expect(buildMasterUrl(frozen)).toBe(expected)
  })
})

describe('source cache', () => {
  const data = (tag: string): VideoSource[] => [{ quality: 720, src: src(tag) }]
  const file = () => JSON.parse(shell.cache.get('video_sources.json')!)

  test('caching one key again replaces only that entry, at the end', async () => {
    await cacheSources(1, 2, 'A', data('old'))
    await cacheSources(1, 3, 'A', data('ep3'))
    await cacheSources(5, 2, 'B', data('b'))
    await cacheSources(1, 2, 'A', data('new'))
    expect(file().map((e: any) => [e.anime_id, e.episode, e.translation, e.data[0].src])).toEqual([
      [1, 3, 'A', src('ep3')],
      [5, 2, 'B', src('b')],
      [1, 2, 'A', src('new')],
    ])
    expect(shell.cache.get('video_sources.json')).toContain('\n  {')
    expect(await getCachedSources(1, 2, 'A')).toEqual(data('new'))
  })

  const brokenLine = ['Ошибка загрузки:', expect.stringContaining('JSON')]
  test.each([
    ['a missing file', undefined, [1, 2, 'A'], [], []],
    ['a broken file', '[{"anime_id":', [1, 2, 'A'], [], [brokenLine]],
    ['a file that is not a list', '{"anime_id":1}', [1, 2, 'A'], [], []],
    ['keys compared strictly', JSON.stringify([{ anime_id: '1', episode: 2, translation: 'A', data: data('x') }]), [1, 2, 'A'], [], []],
    ['an entry without data', JSON.stringify([{ anime_id: 1, episode: 2, translation: 'A' }]), [1, 2, 'A'], [], []],
    ['the first matching entry', JSON.stringify([null, { anime_id: 1, episode: 2, translation: 'A', data: data('x') }, { anime_id: 1, episode: 2, translation: 'A', data: data('y') }]), [1, 2, 'A'], data('x'), []],
  ] as const)('reading %s', async (_name, text, [a, e, t], expected, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set('video_sources.json', text)
    expect(await getCachedSources(a, e, t)).toEqual(expected)
    expect(errors.mock.calls).toEqual(logged)
  })

  test('a broken file is replaced by a list holding the new entry', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.cache.set('video_sources.json', '{broken')
    await cacheSources(1, 2, 'A', data('x'))
    expect(file()).toEqual([{ anime_id: 1, episode: 2, translation: 'A', data: data('x') }])
    expect(errors.mock.calls).toEqual([brokenLine])
  })
})

describe('quality tables and orders', () => {
  test.each([
    [2161, 'Авто', 'Auto', 'AUTO', 'Auto'],
    [2160, '4K', '4K', 'LOSSLESS', 'Lossless'],
    [2159, '4K', '4K', 'LITE', 'Lite'],
    [1440, '2K', '2K', 'LLDG', 'LLDG'],
    [1080, '1080p', 'HD', '', ''],
    [720, '720p', 'HD', 'Kodik', 'Kodik'],
    [576, '576p', '', '', ''],
    [480, '480p', '', 'Kodik', 'Kodik'],
    [360, '360p', '', 'Kodik', 'Kodik'],
    [240, '240p', '', '', ''],
    [0, '0p', '', '', ''],
  ])('%i: label %s, badge %s, kind %s, explanation %s', (code, label, badge, kind, infoTitle) => {
    expect(qualityLabel(code)).toBe(label)
    expect(qualityBadge({ quality: code })).toBe(badge)
    expect(qualityKind({ quality: code })).toBe(kind)
    expect(qualityKindInfo({ quality: code }).title).toBe(infoTitle)
  })

  test('explanations, in Latin and Cyrillic letters as written; a missing source has none', () => {
    expect(qualityKindInfo({ quality: 1440 }).text).toContain('исходного 4К')
    expect(qualityKindInfo({ quality: 1440 }).text).not.toContain('4K')
    expect(qualityKindInfo({ quality: 2160 }).text).toBe(
      'Видео загруженное пользователем в том качестве, в котором он его загрузил.\nМаксимальное качество видео, битрейт без изменений.',
    )
    expect(qualityKindInfo({ quality: 720 }).text).toBe('Источник видео - Kodik')
    expect([qualityBadge(undefined), qualityKind(null), qualityKindInfo(undefined)]).toEqual(['', '', { title: '', text: '' }])
    expect(qualityLabel('constructor' as unknown as number)).toBe('constructorp')
  })

  test('orders: highest quality first, missing as 0; translations with more own uploads first, stable', () => {
    const list = [{ quality: 480 }, {} as VideoSource, { quality: 1080 }, { quality: 480, tag: 2 }]
    expect([...list].sort(compareQualityDesc)).toEqual([{ quality: 1080 }, { quality: 480 }, { quality: 480, tag: 2 }, {}])
    const translations = Object.freeze([
      { title: 'a', quals: [] },
      { title: 'b', quals: [{ quality: 720 }] },
      { title: 'c' },
      { title: 'd', quals: [{ quality: 720 }, { quality: 480 }] },
      { title: 'e', quals: [{ quality: 360 }] },
    ])
    expect([...translations].sort(compareTranslations).map((t) => t.title)).toEqual(['d', 'b', 'e', 'a', 'c'])
  })
})

describe('against the stand-in', () => {
  let standin: Standin
  useStandin({ routeApiClient: true }, (started) => (standin = started))

  test('the sample answers merge as the player shows them, the Auto master over them', async () => {
    const own = await getVideoSources(2, 1, 'AniLibria', '')
    expect(qualities(own)).toEqual([[720, 'velmora'], [480, 'velmora'], [360, 'Kodik']])
    const group = await getVideoSources(2, 1, 'Dubline.Club', '')
    expect(qualities(group)).toEqual([[1080, 'Dubline'], [720, 'Dubline'], [480, 'Kodik']])
    const master = new URL(buildMasterUrl(own))
    expect(master.origin + master.pathname).toBe(new URL(standin.apiHosts[0]).origin + '/kodik/master-gen')
    expect(master.searchParams.getAll('q')).toEqual(own.map((s) => `${s.quality}p,${s.src}`))
  })

  test('odd answers: a non-list and an empty list give nothing; short addresses and "only_auth" stay in the list', async () => {
    expect(await getVideoSources(11, 1, 'AniLibria', '')).toEqual([])
    await vi.waitFor(() => expect(standin.log.filter((e) => e.path.endsWith('reports/catch/'))).toHaveLength(1))
    const subtitles = await getVideoSources(12, 1, 'Субтитры', '')
    expect(subtitles.map((s) => s.src)).toEqual(['https://a1', 'http://b'])
    expect(buildMasterUrl(subtitles)).toBe('')
    const voice = await getVideoSources(12, 1, 'AniLibria', '')
    expect(voice.map((s) => [s.quality, s.src.length > 10 ? 'address' : s.src])).toEqual([[720, 'address'], [480, 'only_auth']])
  })
})

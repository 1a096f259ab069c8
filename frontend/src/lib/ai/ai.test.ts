import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import type { LineResult } from '$lib/library/testRunner.svelte';
import { clampSampleSize, settingsAccess, type LlmAccess, type LlmCall } from './llm';
import { LlmSettingsStore } from '$lib/llm/settings.svelte';
import { PlatformAi, PREFERENCE_KEY } from './platformAi.svelte';
import { autoDetectFormat, autoDetectPattern, refinePattern, sampleLines, TEXTS } from './tools';
import AiPatternTools from './AiPatternTools.svelte';

const CONFIG = { apiKey: 'sk-ant-test', provider: 'anthropic' as const, customBaseUrl: null, customModel: null, customApiFormat: null };

function llm(configured = true, sampleSize = 20): LlmAccess & { calls: number } {
  const access = {
    calls: 0,
    configured,
    providerLabel: 'Anthropic',
    load: async () => {},
    fresh: async (): Promise<LlmCall> => {
      access.calls++;
      return { provider: 'anthropic', config: CONFIG, configured, sampleSize };
    }
  };
  return access;
}

const off = { shouldUse: false, inferGrokPattern: vi.fn() };
const schema = (parser_type: object, more: object = {}) => ({ name: 'Orders', description: 'Order service lines', fields: [], parser_type, ...more });

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});
afterEach(() => cleanup());

describe('samples sent to the service', () => {
  it.each([
    [undefined, 20],
    [0, 20],
    [5, 10],
    [37.4, 37],
    [1000, 100]
  ])('sample size %s counts as %i', (n, expected) => expect(clampSampleSize(n)).toBe(expected));

  it('takes the first non-blank lines, trimmed', () => {
    const text = ['', ' a ', '', ...Array.from({ length: 30 }, (_, i) => `line ${i}`)].join('\n');
    const lines = sampleLines(text, 10);
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe('a');
    expect(lines[9]).toBe('line 8');
  });
});

describe('the LLM settings as the tools read them', () => {
  function store(settings: object, custom?: object) {
    const storage = new Map<string, string>([['llm-settings', JSON.stringify(settings)]]);
    if (custom) storage.set('llm-custom-config', JSON.stringify(custom));
    const fake = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) } as unknown as Storage;
    return { settings: new LlmSettingsStore(fake), storage };
  }

  it.each([
    { name: 'a hosted provider with a stored key', settings: { provider: 'anthropic' }, custom: undefined, key: ' sk-ant-1 \n', configured: true, config: { apiKey: 'sk-ant-1', provider: 'anthropic', customBaseUrl: null, customModel: null, customApiFormat: null } },
    { name: 'a hosted provider without a key', settings: { provider: 'openai' }, custom: undefined, key: null, configured: false, config: { apiKey: null, provider: 'openai', customBaseUrl: null, customModel: null, customApiFormat: null } },
    { name: 'the custom kind, keyless', settings: { provider: 'custom' }, custom: { baseUrl: 'http://127.0.0.1:9/v1', model: 'm', apiFormat: 'anthropic' }, key: null, configured: true, config: { apiKey: null, provider: 'custom', customBaseUrl: 'http://127.0.0.1:9/v1', customModel: 'm', customApiFormat: 'anthropic' } }
  ])('$name', async ({ settings, custom, key, configured, config }) => {
    const { settings: s } = store(settings, custom);
    const readKey = vi.fn(async () => key);
    const call = await settingsAccess(s, readKey).fresh();
    expect(call.config).toEqual(config);
    expect(call.configured).toBe(configured);
    expect(readKey).toHaveBeenCalledWith(settings.provider);
  });

  it('reads the settings and the key again on every run, the sample size kept within bounds', async () => {
    const { settings: s, storage } = store({ provider: 'anthropic', sampleSize: 500 });
    let stored: string | null = null;
    const access = settingsAccess(s, async () => stored);
    expect((await access.fresh()).configured).toBe(false);
    stored = 'sk-ant-later';
    storage.set('llm-settings', JSON.stringify({ provider: 'anthropic', sampleSize: 3 }));
    const call = await access.fresh();
    expect(call.config.apiKey).toBe('sk-ant-later');
    expect(call.sampleSize).toBe(10);
  });
});

describe('Auto-detect Pattern', () => {
  const ask = (over: Partial<{ input: string; type: 'grok' | 'regex'; name: string; description: string }> = {}, access = llm()) =>
    autoDetectPattern({ input: '2024-01-01 INFO a\n2024-01-01 WARN b', type: 'grok', name: '', description: '', ...over }, access, off);

  it('fills the pattern, and the name and description only where they are blank', async () => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: '%{TIMESTAMP_ISO8601:ts} %{LOGLEVEL:level} %{GREEDYDATA:msg}' }));
    expect(await ask()).toEqual({ ok: true, value: { pattern: '%{TIMESTAMP_ISO8601:ts} %{LOGLEVEL:level} %{GREEDYDATA:msg}', name: 'Orders', description: 'Order service lines' } });
    expect(await ask({ name: 'Mine', description: 'kept' })).toEqual({ ok: true, value: { pattern: expect.any(String) } });
    expect(shell.calls('detect_log_format')[0].args).toEqual({ rawInput: '2024-01-01 INFO a\n2024-01-01 WARN b', parserType: 'grok', llmConfig: CONFIG });
  });

  it('sends at most the sample size of lines, however long the input', async () => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: 'x' }));
    await ask({ input: Array.from({ length: 500 }, (_, i) => `line ${i}`).join('\n') }, llm(true, 15));
    expect(String(shell.calls('detect_log_format')[0].args.rawInput).split('\n')).toHaveLength(15);
  });

  it.each([
    ['JSON advice for a json answer', 'grok', { type: 'json' }, TEXTS.jsonAdvice],
    ['no pattern for logfmt', 'grok', { type: 'logfmt' }, 'No pattern available for detected format "logfmt"'],
    ['a regex answer for a grok processor', 'grok', { type: 'regex', pattern: '(?<a>.*)' }, 'No pattern available for detected format "regex"'],
    ['a grok answer for a regex processor', 'regex', { type: 'grok', pattern: '%{WORD:w}' }, 'No pattern available for detected format "grok"'],
    ['a blank pattern', 'grok', { type: 'grok', pattern: '  ' }, 'No pattern available for detected format "grok"']
  ])('refuses %s', async (_, type, pt, text) => {
    shell.answer('detect_log_format', schema(pt));
    expect(await ask({ type: type as 'grok' | 'regex' })).toEqual({ ok: false, error: text });
  });

  it('says what is missing before asking anyone', async () => {
    expect(await ask({ input: ' \n ' })).toEqual({ ok: false, error: TEXTS.noSample });
    expect(await ask({}, llm(false))).toEqual({ ok: false, error: TEXTS.noAi });
    expect(shell.calls('detect_log_format')).toHaveLength(0);
  });

  it('shows the back end\'s text of a failed call', async () => {
    shell.answer('detect_log_format', () => {
      throw 'API error: HTTP 401 Unauthorized: bad key';
    });
    expect(await ask()).toEqual({ ok: false, error: 'API error: HTTP 401 Unauthorized: bad key' });
  });
});

describe('Refine with AI', () => {
  const results: LineResult[] = [
    { line: 'ok 1', matched: true, parsed: {} },
    { line: 'bad 1', matched: false, error: 'Pattern did not match' },
    { line: '   ', matched: false },
    { line: 'bad 2', matched: false, error: 'No named groups captured' }
  ];

  it('sends the matched and missed lines with the pattern, and keeps the exchange for debugging', async () => {
    shell.answer('refine_pattern', { schema: schema({ type: 'regex', pattern: '(?<w>\\w+) (?<n>\\d+)' }), prompt: 'PROMPT', raw_response: '```json\n{}\n```' });
    const out = await refinePattern({ results, pattern: '(?<w>ok) (?<n>\\d)', type: 'regex' }, llm());
    expect(out).toEqual({ ok: true, value: { pattern: '(?<w>\\w+) (?<n>\\d+)', debug: { prompt: 'PROMPT', response: '```json\n{}\n```' } } });
    expect(shell.calls('refine_pattern')[0].args).toEqual({
      refineParams: {
        successful_samples: ['ok 1'],
        failed_samples: ['bad 1', 'bad 2'],
        failed_pattern: '(?<w>ok) (?<n>\\d)',
        error: 'Pattern did not match; No named groups captured',
        parser_type: 'regex'
      },
      llmConfig: CONFIG
    });
  });

  it('caps each list at the sample size and names the failure when no line said why', async () => {
    shell.answer('refine_pattern', { schema: schema({ type: 'grok', pattern: 'x' }), prompt: '', raw_response: '' });
    const many: LineResult[] = Array.from({ length: 40 }, (_, i) => ({ line: `l${i}`, matched: i % 2 === 0 }));
    await refinePattern({ results: many, pattern: 'p', type: 'grok' }, llm(true, 10));
    const sent = shell.calls('refine_pattern')[0].args.refineParams as Record<string, string[] | string>;
    expect(sent.successful_samples).toHaveLength(10);
    expect(sent.failed_samples).toHaveLength(10);
    expect(sent.error).toBe('Pattern did not match');
  });

  it.each([
    ['every line matched', [{ line: 'a', matched: true }], { type: 'grok', pattern: 'x' }, TEXTS.noFailed],
    ['an answer of the other kind', results, { type: 'regex', pattern: '.*' }, TEXTS.noRefined],
    ['an answer without a pattern', results, { type: 'json' }, TEXTS.noRefined]
  ])('refuses %s', async (_, res, pt, text) => {
    shell.answer('refine_pattern', { schema: schema(pt), prompt: 'P', raw_response: 'R' });
    const out = await refinePattern({ results: res as LineResult[], pattern: 'p', type: 'grok' }, llm());
    expect(out).toMatchObject({ ok: false, error: text });
  });
});

describe('Auto-detect Format', () => {
  const input = '{"log":"level=info msg=ok\\n","stream":"stdout","time":"2024-01-01T00:00:00Z"}\n\n{"log":"level=warn msg=slow\\n","stream":"stderr","time":"2024-01-01T00:00:01Z"}';

  it('builds the docker-json wrapper and a logfmt step reading its log field', async () => {
    shell.answer('detect_log_format', schema({ type: 'logfmt' }, { wrapper: { wrapper_type: 'docker-json', content_field: 'log' } }));
    const out = await autoDetectFormat(input, { llm: llm() });
    expect(out).toEqual({
      ok: true,
      value: {
        steps: [
          { processorId: '00000000-0000-0000-0001-000000000002', stopOnSuccess: false },
          { processorId: '00000000-0000-0000-0000-000000000002', stopOnSuccess: true, inputFromField: 'log' }
        ],
        processor: undefined
      }
    });
    expect(shell.calls('detect_log_format')[0].args).toMatchObject({ parserType: 'grok', rawInput: input.replace('\n\n', '\n') });
  });

  it.each([
    ['json', { type: 'json' }, undefined, [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }]],
    ['an unknown wrapper', { type: 'json' }, { wrapper_type: 'mystery' }, [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }]],
    ['no wrapper', { type: 'logfmt' }, { wrapper_type: 'none' }, [{ processorId: '00000000-0000-0000-0000-000000000002', stopOnSuccess: true }]]
  ])('takes the built-in processors for %s', async (_, pt, wrapper, steps) => {
    shell.answer('detect_log_format', schema(pt, { wrapper }));
    expect(await autoDetectFormat('a=1', { llm: llm() })).toMatchObject({ ok: true, value: { steps } });
  });

  it('tries a detected grok pattern on the samples, saves it as a processor and makes it the content step', async () => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: '%{WORD:word} %{INT:n}' }));
    shell.answer('test_processor_config', [{ matched: true, parsed: { word: 'a', n: '1' } }, { matched: false, error: 'Pattern did not match' }]);
    shell.answer('save_processor', (a) => ({ id: 'p-new', isBuiltIn: false, ...(a.request as object) }));
    const announced: string[] = [];
    shell.answer('plugin:event|emit', (a) => void announced.push(String(a.event)));
    const out = await autoDetectFormat('a 1\nb', { llm: llm() });
    expect(out).toMatchObject({ ok: true, value: { steps: [{ processorId: 'p-new', stopOnSuccess: true }] } });
    expect(shell.calls('test_processor_config')[0].args).toMatchObject({ processorType: 'grok', pattern: '%{WORD:word} %{INT:n}', testInput: 'a 1\nb' });
    expect(shell.calls('save_processor')[0].args.request).toEqual({ name: 'Orders', description: 'Order service lines', type: 'grok', pattern: '%{WORD:word} %{INT:n}' });
    expect(announced).toEqual(['processor-updated']);
  });

  it('names a processor without a name "Detected format"', async () => {
    shell.answer('detect_log_format', { ...schema({ type: 'regex', pattern: '(?<a>\\w+)' }), name: ' ', description: '' });
    shell.answer('test_processor_config', [{ matched: true, parsed: { a: 'x' } }]);
    shell.answer('save_processor', (a) => ({ id: 'p2', isBuiltIn: false, ...(a.request as object) }));
    await autoDetectFormat('x', { llm: llm() });
    expect(shell.calls('save_processor')[0].args.request).toMatchObject({ name: 'Detected format', description: null, type: 'regex' });
  });

  it.each([
    ['a pattern that does not compile', [{ matched: false, error: 'grok pattern compilation failed: unknown pattern NOPE' }], 'Detected pattern does not compile: grok pattern compilation failed: unknown pattern NOPE'],
    ['a pattern that matches no sample', [{ matched: false, error: 'Pattern did not match' }, { matched: false, error: 'Pattern did not match' }], 'Detected pattern matches none of the samples']
  ])('keeps the steps for %s', async (_, answers, text) => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: '%{NOPE:x}' }));
    shell.answer('test_processor_config', answers);
    expect(await autoDetectFormat('a\nb', { llm: llm() })).toEqual({ ok: false, error: text });
    expect(shell.calls('save_processor')).toHaveLength(0);
  });

  it('tests a pattern behind a wrapper on the wrapper\'s content field', async () => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: '%{LOGLEVEL:level} %{GREEDYDATA:msg}' }, { wrapper: { wrapper_type: 'k8s-cri' } }));
    shell.answer('preview_pipeline', { entries: [{ raw: 'x', matched: true, parsed: { content: 'INFO ready' }, durationMs: 0, stepTraces: [] }], totalDurationMs: 0 });
    shell.answer('test_processor_config', [{ matched: true, parsed: {} }]);
    shell.answer('save_processor', (a) => ({ id: 'p3', isBuiltIn: false, ...(a.request as object) }));
    const out = await autoDetectFormat('2024-01-01T00:00:00Z stdout F INFO ready', { llm: llm() });
    expect(shell.calls('test_processor_config')[0].args.testInput).toBe('INFO ready');
    expect(out).toMatchObject({ ok: true, value: { steps: [{ processorId: '00000000-0000-0000-0001-000000000001', stopOnSuccess: false }, { processorId: 'p3', inputFromField: 'content' }] } });
  });

  it.each([
    ['a blank input', ' ', llm(), TEXTS.formatNoSample],
    ['no configured provider', 'a', llm(false), TEXTS.formatNoLlm]
  ])('refuses %s', async (_, text, access, error) => {
    expect(await autoDetectFormat(text, { llm: access })).toEqual({ ok: false, error });
  });
});

describe('platform AI', () => {
  it('asks once, reads the preference, and refuses the requests while unavailable', async () => {
    shell.answer('check_apple_intelligence_available', { available: false, reason: 'Apple Intelligence is currently disabled' });
    localStorage.setItem(PREFERENCE_KEY, 'false');
    const p = new PlatformAi();
    await Promise.all([p.check(), p.check()]);
    expect(shell.calls('check_apple_intelligence_available')).toHaveLength(1);
    expect(p).toMatchObject({ available: false, reason: 'Apple Intelligence is currently disabled', asked: true, preferred: false, shouldUse: false });
    await expect(p.inferGrokPattern(['a'])).rejects.toThrow('Apple Intelligence is not available');
    await expect(p.detectLogFormat(['a'])).rejects.toThrow('Apple Intelligence is not available');
    await expect(p.suggestFieldNames(['a'])).rejects.toThrow('Apple Intelligence is not available');
    expect(shell.calls('infer_grok_pattern_ai')).toHaveLength(0);
    p.setPreferred(true);
    expect(localStorage.getItem(PREFERENCE_KEY)).toBe('true');
  });

  it('a failed check counts as unavailable', async () => {
    shell.answer('check_apple_intelligence_available', () => {
      throw 'no';
    });
    const p = new PlatformAi();
    await p.check();
    expect(p).toMatchObject({ available: false, reason: 'Failed to check availability', asked: true });
  });
});

describe('AiPatternTools', () => {
  const platform = new PlatformAi();
  const base = { type: 'grok', pattern: '%{WORD:w}', testInput: 'a b', testResults: [], isBuiltIn: false, platform };

  it('offers nothing without a provider or the on-device model', () => {
    render(AiPatternTools, { props: { ...base, place: 'pattern', onPattern: vi.fn(), llm: llm(false) } });
    expect(screen.queryByRole('button', { name: /Auto-detect Pattern/ })).toBeNull();
  });

  it('writes the detected pattern and says so; an error can be dismissed', async () => {
    shell.answer('detect_log_format', schema({ type: 'grok', pattern: '%{WORD:a} %{WORD:b}' }));
    const onPattern = vi.fn();
    const onDetails = vi.fn();
    render(AiPatternTools, { props: { ...base, place: 'pattern', onPattern, onDetails, llm: llm() } });
    expect(screen.getByText('Cloud LLM (Anthropic)')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: /Auto-detect Pattern/ }));
    await flushAsync();
    expect(onPattern).toHaveBeenCalledWith('%{WORD:a} %{WORD:b}');
    expect(onDetails).toHaveBeenCalledWith({ name: 'Orders', description: 'Order service lines' });
    expect(screen.getByText('Pattern updated!')).toBeTruthy();
    shell.answer('detect_log_format', schema({ type: 'json' }));
    await fireEvent.click(screen.getByRole('button', { name: /Auto-detect Pattern/ }));
    await flushAsync();
    expect(screen.getByRole('alert').textContent).toContain(TEXTS.jsonAdvice);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers Refine only after a test with a missed line, and shows the exchange on request', async () => {
    const props = { ...base, place: 'test' as const, onPattern: vi.fn(), onResultsCleared: vi.fn(), llm: llm() };
    const view = render(AiPatternTools, { props: { ...props, testResults: [{ line: 'a', matched: true }] } });
    expect(screen.queryByRole('button', { name: /Refine with AI/ })).toBeNull();
    await view.rerender({ ...props, testResults: [{ line: 'a', matched: true }, { line: 'b', matched: false }] });
    shell.answer('refine_pattern', { schema: schema({ type: 'grok', pattern: '%{NOTSPACE:w}' }), prompt: 'the <b>prompt</b>', raw_response: 'the answer' });
    await fireEvent.click(screen.getByRole('button', { name: /Refine with AI/ }));
    await flushAsync();
    expect(props.onPattern).toHaveBeenCalledWith('%{NOTSPACE:w}');
    expect(props.onResultsCleared).toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Show Debug' }));
    const debug = screen.getByTestId('ai-debug');
    expect(debug.textContent).toContain('Prompt sent to LLM');
    expect(debug.querySelector('b')).toBeNull();
    expect(debug.textContent).toContain('the <b>prompt</b>');
    expect(screen.getByRole('button', { name: 'Hide Debug' })).toBeTruthy();
  });
});

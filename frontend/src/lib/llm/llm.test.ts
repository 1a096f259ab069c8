import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import {
  buildLlmConfig,
  canTest,
  customUrlProblem,
  DEFAULT_CUSTOM,
  isConfigured,
  keyFormatOk,
  PLAIN_HTTP_KEY_ERROR,
  URL_SCHEME_ERROR,
  type LlmProvider
} from './rules';
import { CUSTOM_KEY, keyUser, LlmSettingsStore, OLD_KEY_USER, SETTINGS_KEY } from './settings.svelte';

// The credential store as a map, answering the shell's keyring commands;
// `failSet` makes storing fail.
function fakeKeyring(shell: MockShell, entries: Record<string, string> = {}) {
  const keyring = new Map(Object.entries(entries));
  const state = { failSet: false };
  shell.answer('plugin:keyring|get_password', (a: Record<string, unknown>) => keyring.get(String(a.user)) ?? null);
  shell.answer('plugin:keyring|set_password', (a: Record<string, unknown>) => {
    if (state.failSet) throw 'Secret Service is not available';
    keyring.set(String(a.user), String(a.password));
    return null;
  });
  shell.answer('plugin:keyring|delete_password', (a: Record<string, unknown>) => {
    keyring.delete(String(a.user));
    return null;
  });
  return { keyring, state };
}

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

describe('LLM rules', () => {
  it.each([
    ['anthropic', 'sk-ant-abc', true],
    ['openai', 'sk-ant-abc', true], // the Anthropic prefix begins with OpenAI's
    ['openai', 'sk-proj-1', true],
    ['anthropic', 'sk-proj-1', false],
    ['gemini', 'AIzaXYZ', true],
    ['gemini', 'sk-1', false],
    ['custom', 'anything', true],
    ['custom', '', false],
    ['openai', '  ', false]
  ] as [LlmProvider, string, boolean][])('key form: %s %j → %s', (provider, key, ok) => {
    expect(keyFormatOk(provider, key)).toBe(ok);
  });

  it.each([
    ['anthropic', 'sk-ant-x', DEFAULT_CUSTOM, false, true],
    ['anthropic', 'not a prefix', DEFAULT_CUSTOM, false, true], // the form check only warns
    ['openai', '', DEFAULT_CUSTOM, true, false],
    ['custom', '', DEFAULT_CUSTOM, true, true], // no key needed
    ['custom', 'k', DEFAULT_CUSTOM, false, false], // the defaults were never saved
    ['custom', 'k', { ...DEFAULT_CUSTOM, model: ' ' }, true, false],
    ['custom', 'k', { ...DEFAULT_CUSTOM, baseUrl: '' }, true, false]
  ] as [LlmProvider, string, typeof DEFAULT_CUSTOM, boolean, boolean][])('configured: %s %j %j saved %s → %s', (provider, key, custom, saved, yes) => {
    expect(isConfigured(provider, key, custom, saved)).toBe(yes);
  });

  it.each([
    ['http://localhost:11434/v1', 'k', null],
    ['http://127.0.0.5:8080/v1', 'k', null],
    ['http://[::1]:8080/v1', 'k', null],
    ['http://192.168.1.20:11434/v1', '', null], // keyless http to a LAN server keeps working
    ['http://192.168.1.20:11434/v1', 'k', PLAIN_HTTP_KEY_ERROR],
    ['http://localhost.example.com/v1', 'k', PLAIN_HTTP_KEY_ERROR],
    ['https://llm.example.com/v1', 'k', null],
    ['ftp://llm.example.com/v1', '', URL_SCHEME_ERROR],
    ['localhost:11434', '', URL_SCHEME_ERROR],
    ['', 'k', null]
  ])('custom URL %j with key %j → %j', (url, key, problem) => {
    expect(customUrlProblem(url, key)).toBe(problem);
  });

  it('test stays off for a custom URL that would carry a key over plain http', () => {
    const lan = { ...DEFAULT_CUSTOM, baseUrl: 'http://10.0.0.2/v1' };
    expect(canTest('custom', 'k', lan)).toBe(false);
    expect(canTest('custom', '', lan)).toBe(true);
    expect(canTest('openai', '', DEFAULT_CUSTOM)).toBe(false);
  });

  it('builds the command configuration: custom fields only for custom, an empty key as none', () => {
    const custom = { baseUrl: ' http://localhost:1234/v1 ', model: 'mistral', apiFormat: 'anthropic' as const };
    expect(buildLlmConfig('openai', ' sk-1\n', custom)).toEqual({
      apiKey: 'sk-1',
      provider: 'openai',
      customBaseUrl: null,
      customModel: null,
      customApiFormat: null
    });
    expect(buildLlmConfig('custom', '', custom)).toEqual({
      apiKey: null,
      provider: 'custom',
      customBaseUrl: 'http://localhost:1234/v1',
      customModel: 'mistral',
      customApiFormat: 'anthropic'
    });
  });
});

describe('LLM settings store', () => {
  it('reads local storage with its defaults and writes all three settings on a provider change', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ provider: '', autoDetectFormats: false, sampleSize: 0 }));
    localStorage.setItem(CUSTOM_KEY, JSON.stringify({ baseUrl: '', model: 'codestral' }));
    const s = new LlmSettingsStore();
    s.loadSettings();
    expect([s.provider, s.autoDetectFormats, s.sampleSize]).toEqual(['anthropic', false, 20]);
    expect(s.custom).toEqual({ baseUrl: 'http://localhost:11434/v1', model: 'codestral', apiFormat: 'openai' });
    s.setProvider('gemini');
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual({ provider: 'gemini', autoDetectFormats: false, sampleSize: 20 });
    localStorage.setItem(SETTINGS_KEY, '{not json');
    const broken = new LlmSettingsStore();
    broken.loadSettings();
    expect(broken.provider).toBe('anthropic');
  });

  it('keeps keys out of local storage and the log; trims them; an empty key deletes the entry', async () => {
    const { keyring } = fakeKeyring(shell);
    const s = new LlmSettingsStore();
    await s.setKey('openai', '  sk-secret-1\n');
    expect(keyring.get(keyUser('openai'))).toBe('sk-secret-1');
    expect(s.keys.openai).toBe('sk-secret-1');
    s.setProvider('openai');
    expect(s.enabled).toBe(true);
    await s.setKey('openai', '   ');
    expect(keyring.has(keyUser('openai'))).toBe(false);
    expect(s.enabled).toBe(false);
    await flushAsync();
    const everywhere = JSON.stringify({ ...localStorage }) + JSON.stringify(shell.calls('plugin:log|log'));
    expect(everywhere).not.toContain('sk-secret');
  });

  it('a failed store rejects and holds nothing new', async () => {
    const { state } = fakeKeyring(shell);
    state.failSet = true;
    const s = new LlmSettingsStore();
    await expect(s.setKey('anthropic', 'sk-ant-1')).rejects.toThrow('Secret Service is not available');
    expect(s.keys.anthropic).toBe('');
  });

  it.each([
    {
      name: 'moves the old key into the current provider',
      provider: 'openai',
      entries: { [OLD_KEY_USER]: 'sk-old' },
      failSet: false,
      after: { [keyUser('openai')]: 'sk-old' }
    },
    {
      name: 'moves it to Anthropic when the provider is custom',
      provider: 'custom',
      entries: { [OLD_KEY_USER]: 'sk-ant-old' },
      failSet: false,
      after: { [keyUser('anthropic')]: 'sk-ant-old' }
    },
    {
      name: 'moves nothing when the target has a key of its own',
      provider: 'anthropic',
      entries: { [OLD_KEY_USER]: 'sk-ant-old', [keyUser('anthropic')]: 'sk-ant-new' },
      failSet: false,
      after: { [OLD_KEY_USER]: 'sk-ant-old', [keyUser('anthropic')]: 'sk-ant-new' }
    },
    {
      name: 'keeps the old entry when storing the new one fails',
      provider: 'anthropic',
      entries: { [OLD_KEY_USER]: 'sk-ant-old' },
      failSet: true,
      after: { [OLD_KEY_USER]: 'sk-ant-old' }
    }
  ])('migration: $name', async ({ provider, entries, failSet, after }) => {
    const { keyring, state } = fakeKeyring(shell, entries);
    state.failSet = failSet;
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ provider }));
    const s = new LlmSettingsStore();
    await s.load();
    await s.loadAllKeys();
    expect(Object.fromEntries(keyring)).toEqual(after);
    for (const p of ['anthropic', 'openai', 'gemini', 'custom'] as const) {
      expect(s.keys[p]).toBe(after[keyUser(p)] ?? '');
    }
  });

  it('reads each key once and counts custom as configured without one', async () => {
    fakeKeyring(shell, { [keyUser('gemini')]: 'AIza1' });
    const s = new LlmSettingsStore();
    expect(await s.loadKey('gemini')).toBe('AIza1');
    expect(await s.loadKey('gemini')).toBe('AIza1');
    expect(shell.calls('plugin:keyring|get_password').filter((c) => c.args.user === keyUser('gemini'))).toHaveLength(1);
    s.setProvider('custom');
    // The filled-in defaults are no configuration: the user saves one.
    expect(s.configured).toBe(false);
    s.setCustomConfig({ baseUrl: 'http://localhost:11434/v1', model: 'llama3.2', apiFormat: 'openai' });
    expect(s.configured).toBe(true);
    s.setCustomConfig({ baseUrl: 'http://localhost:1234/v1', model: '', apiFormat: 'openai' });
    expect(s.configured).toBe(false);
    // A later start reads the saved record back as saved.
    const again = new LlmSettingsStore();
    again.setProvider('custom');
    again.loadSettings();
    expect(again.customSaved).toBe(true);
  });

  it('starts a fresh installation with automatic detection off, nothing configured and no key read', async () => {
    localStorage.clear();
    fakeKeyring(shell, { [keyUser('anthropic')]: 'sk-ant-1' });
    const s = new LlmSettingsStore();
    await s.load();
    expect(shell.calls('plugin:keyring|get_password')).toHaveLength(0);
    expect(s.autoDetectFormats).toBe(false);
    expect(s.customSaved).toBe(false);
    s.setProvider('custom');
    expect(s.configured).toBe(false);
    expect(s.autoDetectSource()(true)).toBeNull();
  });

  it('automatic detection gets the configuration only while the switch is on', async () => {
    fakeKeyring(shell, { [keyUser('anthropic')]: 'sk-ant-1' });
    const s = new LlmSettingsStore();
    await s.load();
    const source = s.autoDetectSource();
    expect(source(true)).toBeNull();
    s.setAutoDetectFormats(true);
    await vi.waitFor(() => expect(source(true)?.config.apiKey).toBe('sk-ant-1'));
    s.setAutoDetectFormats(false);
    expect(source(true)).toBeNull();
    expect(source(false)).toEqual({ config: s.llmConfig(), configured: true });
  });
});

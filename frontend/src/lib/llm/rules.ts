// The fixed facts about LLM providers and the checks the settings apply to
// what a user types: which providers exist, the published prefixes of their
// API keys, when a provider counts as configured, and which custom base URLs
// may carry a key.

export type LlmProvider = 'anthropic' | 'openai' | 'gemini' | 'custom';
export type CloudProvider = Exclude<LlmProvider, 'custom'>;
export type ApiFormat = 'openai' | 'anthropic';

export const PROVIDERS: readonly { id: LlmProvider; label: string }[] = [
  { id: 'anthropic', label: 'Anthropic' },
  { id: 'openai', label: 'OpenAI' },
  { id: 'gemini', label: 'Gemini' },
  { id: 'custom', label: 'Custom' }
];

export const PROVIDER_IDS: readonly LlmProvider[] = PROVIDERS.map((p) => p.id);

export function isProvider(value: unknown): value is LlmProvider {
  return typeof value === 'string' && (PROVIDER_IDS as readonly string[]).includes(value);
}

export function providerLabel(provider: LlmProvider): string {
  return PROVIDERS.find((p) => p.id === provider)?.label ?? provider;
}

// The published prefixes of each vendor's keys. The Anthropic prefix begins
// with the OpenAI one, so an Anthropic key also passes the OpenAI check.
export const KEY_PREFIXES: Record<CloudProvider, string> = {
  anthropic: 'sk-ant-',
  openai: 'sk-',
  gemini: 'AIza'
};

// Where each vendor hands out keys (opened with the system's browser).
export const KEY_PAGES: Record<CloudProvider, { label: string; url: string }> = {
  anthropic: { label: 'Anthropic Console', url: 'https://console.anthropic.com/settings/keys' },
  openai: { label: 'OpenAI Platform', url: 'https://platform.openai.com/api-keys' },
  gemini: { label: 'Google AI Studio', url: 'https://aistudio.google.com/app/apikey' }
};

export interface CustomConfig {
  baseUrl: string;
  model: string;
  apiFormat: ApiFormat;
}

export const DEFAULT_CUSTOM: CustomConfig = { baseUrl: 'http://localhost:11434/v1', model: 'llama3.2', apiFormat: 'openai' };

// A key as it is kept: a pasted line break or blank is no part of a key.
export function normalizeKey(key: string | null | undefined): string {
  return (key ?? '').trim();
}

// The form check of a key: cloud keys must carry their vendor's prefix;
// custom keys always pass; an empty key never does.
export function keyFormatOk(provider: LlmProvider, key: string): boolean {
  const k = normalizeKey(key);
  if (k === '') return false;
  if (provider === 'custom') return true;
  return k.startsWith(KEY_PREFIXES[provider]);
}

// One rule for the provider badges, the store's `enabled` and automatic
// detection: a cloud provider needs a key; custom needs a base URL and a
// model that the user saved (`customSaved`): the defaults filled into the
// fields are an offer, not a configuration.
export function isConfigured(provider: LlmProvider, key: string, custom: CustomConfig, customSaved: boolean): boolean {
  if (provider === 'custom') return customSaved && custom.baseUrl.trim() !== '' && custom.model.trim() !== '';
  return normalizeKey(key) !== '';
}

export const URL_SCHEME_ERROR = 'The base URL must start with http:// or https://';
export const PLAIN_HTTP_KEY_ERROR = 'Use https for a remote server, or remove the API key: it would travel unencrypted';

// Loopback hosts: localhost, ::1 and 127.0.0.0/8.
export function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h === '::1') return true;
  const parts = h.split('.');
  return parts.length === 4 && parts[0] === '127' && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
}

// What is wrong with a custom base URL, or null. An empty URL is not judged
// here (the provider is then simply not configured).
export function customUrlProblem(baseUrl: string, key: string): string | null {
  const text = baseUrl.trim();
  if (text === '') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return URL_SCHEME_ERROR;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return URL_SCHEME_ERROR;
  if (url.protocol === 'http:' && normalizeKey(key) !== '' && !isLoopbackHost(url.hostname)) return PLAIN_HTTP_KEY_ERROR;
  return null;
}

// The configuration every LLM command takes (`llmConfig`): the custom fields
// only for the custom provider, an empty key as none.
export interface LlmConfig {
  apiKey: string | null;
  provider: LlmProvider;
  customBaseUrl: string | null;
  customModel: string | null;
  customApiFormat: ApiFormat | null;
}

export function buildLlmConfig(provider: LlmProvider, key: string, custom: CustomConfig): LlmConfig {
  const k = normalizeKey(key);
  const isCustom = provider === 'custom';
  return {
    apiKey: k === '' ? null : k,
    provider,
    customBaseUrl: isCustom ? custom.baseUrl.trim() : null,
    customModel: isCustom ? custom.model.trim() : null,
    customApiFormat: isCustom ? custom.apiFormat : null
  };
}

// Whether a connection test can run with these values.
export function canTest(provider: LlmProvider, key: string, custom: CustomConfig): boolean {
  if (provider === 'custom') {
    return custom.baseUrl.trim() !== '' && custom.model.trim() !== '' && customUrlProblem(custom.baseUrl, key) === null;
  }
  return normalizeKey(key) !== '';
}

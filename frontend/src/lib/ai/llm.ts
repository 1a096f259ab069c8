// What the AI tools need of the window's LLM settings: whether the current
// provider counts as configured (to offer the buttons), and, for each run,
// the settings and the provider's key read again (so a key stored in
// another window since counts, and the key sent is the stored one).

export interface LlmProviderParams {
  apiKey: string | null;
  provider: string;
  customBaseUrl: string | null;
  customModel: string | null;
  customApiFormat: string | null;
}

export interface LlmCall {
  provider: string;
  config: LlmProviderParams;
  configured: boolean;
  // Lines sent with a request, at most (kept within 10 to 100).
  sampleSize: number;
}

export interface LlmAccess {
  readonly configured: boolean;
  readonly providerLabel: string;
  // Start-up: the settings and the current provider's key.
  load(): Promise<void>;
  // The settings and key as stored now.
  fresh(): Promise<LlmCall>;
}

export const SAMPLE_SIZE_DEFAULT = 20;
export const SAMPLE_SIZE_MIN = 10;
export const SAMPLE_SIZE_MAX = 100;

export function clampSampleSize(n: unknown): number {
  if (typeof n !== 'number' || !Number.isFinite(n) || n === 0) return SAMPLE_SIZE_DEFAULT;
  return Math.min(SAMPLE_SIZE_MAX, Math.max(SAMPLE_SIZE_MIN, Math.round(n)));
}

// Until the settings module registers itself, nothing counts as configured.
const none: LlmAccess = {
  configured: false,
  providerLabel: '',
  load: async () => {},
  fresh: async () => ({
    provider: '',
    config: { apiKey: null, provider: '', customBaseUrl: null, customModel: null, customApiFormat: null },
    configured: false,
    sampleSize: SAMPLE_SIZE_DEFAULT
  })
};

let current: LlmAccess = none;

export function setLlmAccess(access: LlmAccess): void {
  current = access;
}

export function llmAccess(): LlmAccess {
  return current;
}

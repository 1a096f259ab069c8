import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { getSecret } from '$lib/store';
import { keyUser, llmSettings, type LlmSettingsStore } from '$lib/llm/settings.svelte';
import { buildLlmConfig, isConfigured, normalizeKey, type LlmConfig, type LlmProvider } from '$lib/llm/rules';

// What the AI tools need of the window's LLM settings: whether the current
// provider counts as configured (to offer the buttons), and, for each run,
// the settings and the provider's key read again (so a key stored in
// another window since counts, and the key sent is the stored one).

// The configuration every LLM command takes; built by one function
// (buildLlmConfig in the LLM rules).
export type LlmProviderParams = LlmConfig;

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

// The window's LLM settings as the tools use them. Each run reads the
// settings records again and the provider's key from the credential store,
// so a key stored since (in this window or another) is the one sent; when
// the credential store cannot be read the key this window holds is used.
export function settingsAccess(settings: LlmSettingsStore = llmSettings, readKey: (provider: LlmProvider) => Promise<string | null> = (p) => getSecret(keyUser(p))): LlmAccess {
  return {
    get configured() {
      return settings.configured;
    },
    get providerLabel() {
      return settings.provider;
    },
    // The AI tools show whether the provider is configured: its key is read.
    async load() {
      await settings.load();
      await settings.loadKey(settings.provider);
    },
    async fresh() {
      settings.loadSettings();
      const provider = settings.provider;
      let key: string;
      try {
        key = normalizeKey(await readKey(provider));
      } catch (error) {
        log.warn(`Failed to read the API key for ${provider}: ${errorText(error)}`);
        key = settings.keys[provider];
      }
      return {
        provider,
        config: buildLlmConfig(provider, key, settings.custom),
        configured: isConfigured(provider, key, settings.custom, settings.customSaved),
        sampleSize: clampSampleSize(settings.sampleSize)
      };
    }
  };
}

let current: LlmAccess | null = null;

// Tests put a stand-in here.
export function setLlmAccess(access: LlmAccess | null): void {
  current = access;
}

export function llmAccess(): LlmAccess {
  return (current ??= settingsAccess());
}

// The window's LLM settings: which provider to use, whether automatic format
// detection may call it, the custom provider's endpoint (both in the web
// view's local storage), and one API key per provider, kept only in this
// window's memory and in the system's credential store. Keys never go to
// local storage, the log, a toast or an error text.
//
//   await llmSettings.load();                 // local storage (+ the current key for detection)
//   llmSettings.enabled                       // the current provider is configured
//   invoke('detect_log_format', { ..., llmConfig: llmSettings.llmConfig() });

import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { deleteSecret, getSecret, setSecret } from '$lib/store';
import type { LlmConfigSource } from '$lib/autodetect/client.svelte';
import {
  buildLlmConfig,
  DEFAULT_CUSTOM,
  isConfigured,
  isProvider,
  normalizeKey,
  PROVIDER_IDS,
  type CustomConfig,
  type LlmConfig,
  type LlmProvider
} from './rules';

export const SETTINGS_KEY = 'llm-settings';
export const CUSTOM_KEY = 'llm-custom-config';
export const OLD_KEY_USER = 'llm-api-key';
export const DEFAULT_SAMPLE_SIZE = 20;

export function keyUser(provider: LlmProvider): string {
  return `llm-api-key-${provider}`;
}

function emptyKeys(): Record<LlmProvider, string> {
  return { anthropic: '', openai: '', gemini: '', custom: '' };
}

function readJson(storage: Storage | null, key: string): Record<string, unknown> | null {
  const text = storage?.getItem(key);
  if (!text) return null;
  const value = JSON.parse(text);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export class LlmSettingsStore {
  provider = $state<LlmProvider>('anthropic');
  // Sending log samples to a service is the user's choice: off until turned on.
  autoDetectFormats = $state(false);
  sampleSize = $state(DEFAULT_SAMPLE_SIZE);
  custom = $state<CustomConfig>({ ...DEFAULT_CUSTOM });
  // The user saved a custom provider configuration (its record is in local
  // storage); until then the custom fields hold only the defaults.
  customSaved = $state(false);
  // The keys this window holds; a provider's key is read from the credential
  // store the first time it is asked for.
  keys = $state<Record<LlmProvider, string>>(emptyKeys());
  private held = new Set<LlmProvider>();
  private migration: Promise<void> | null = null;

  constructor(private readonly storage: Storage | null = typeof localStorage === 'undefined' ? null : localStorage) {}

  // ---- local storage ---------------------------------------------------------

  loadSettings(): void {
    try {
      const s = readJson(this.storage, SETTINGS_KEY);
      if (s) {
        if (isProvider(s.provider)) this.provider = s.provider;
        if (typeof s.autoDetectFormats === 'boolean') this.autoDetectFormats = s.autoDetectFormats;
        if (typeof s.sampleSize === 'number' && Number.isFinite(s.sampleSize) && s.sampleSize !== 0) this.sampleSize = s.sampleSize;
      }
    } catch (error) {
      log.error(`Failed to load LLM settings: ${errorText(error)}`);
    }
    try {
      const c = readJson(this.storage, CUSTOM_KEY);
      this.customSaved = c !== null;
      if (c) {
        const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
        const format = text(c.apiFormat);
        this.custom = {
          baseUrl: text(c.baseUrl) ?? DEFAULT_CUSTOM.baseUrl,
          model: text(c.model) ?? DEFAULT_CUSTOM.model,
          apiFormat: format === 'anthropic' || format === 'openai' ? format : DEFAULT_CUSTOM.apiFormat
        };
      }
    } catch (error) {
      log.error(`Failed to load custom provider config: ${errorText(error)}`);
    }
  }

  // Both records, then, when automatic detection may call the provider, its
  // key (so that detection has its configuration from the start). With
  // detection off nothing asks the credential store before a page or a tool
  // needs a key.
  async load(): Promise<void> {
    this.loadSettings();
    if (this.autoDetectFormats) await this.loadKey(this.provider);
  }

  private saveSettings(): void {
    try {
      this.storage?.setItem(
        SETTINGS_KEY,
        JSON.stringify({ provider: this.provider, autoDetectFormats: this.autoDetectFormats, sampleSize: this.sampleSize })
      );
    } catch (error) {
      log.error(`Failed to save LLM settings: ${errorText(error)}`);
    }
  }

  setProvider(provider: LlmProvider): void {
    if (!isProvider(provider)) return;
    this.provider = provider;
    this.saveSettings();
  }

  setAutoDetectFormats(on: boolean): void {
    this.autoDetectFormats = on;
    this.saveSettings();
    // Detection now may call the provider: its key is read once.
    if (on) this.loadKey(this.provider).catch((error) => log.warn(`Failed to read the API key: ${errorText(error)}`));
  }

  setCustomConfig(config: CustomConfig): void {
    this.custom = { baseUrl: config.baseUrl.trim(), model: config.model.trim(), apiFormat: config.apiFormat === 'anthropic' ? 'anthropic' : 'openai' };
    try {
      this.storage?.setItem(CUSTOM_KEY, JSON.stringify(this.custom));
      this.customSaved = true;
    } catch (error) {
      log.error(`Failed to save custom provider config: ${errorText(error)}`);
      throw error;
    }
  }

  // ---- keys ------------------------------------------------------------------

  private hold(provider: LlmProvider, key: string): void {
    this.keys = { ...this.keys, [provider]: key };
    this.held.add(provider);
  }

  async loadKey(provider: LlmProvider): Promise<string> {
    if (this.held.has(provider)) return this.keys[provider];
    this.migration ??= this.migrateOldKey();
    await this.migration;
    if (this.held.has(provider)) return this.keys[provider];
    const stored = normalizeKey(await getSecret(keyUser(provider)));
    // A key set meanwhile in this window is newer than what was read.
    if (this.held.has(provider)) return this.keys[provider];
    if (stored === '') return '';
    this.hold(provider, stored);
    return stored;
  }

  async loadAllKeys(): Promise<Record<LlmProvider, string>> {
    for (const p of PROVIDER_IDS) await this.loadKey(p);
    return { ...this.keys };
  }

  // An older layout kept one key for all providers. It moves into the current
  // provider's entry (Anthropic's for custom) only when that entry is empty,
  // and the old entry goes only once the new one is stored: a failure leaves
  // both entries as they were.
  private async migrateOldKey(): Promise<void> {
    try {
      const old = normalizeKey(await getSecret(OLD_KEY_USER));
      if (old === '') return;
      const target: LlmProvider = this.provider === 'custom' ? 'anthropic' : this.provider;
      const existing = normalizeKey(await getSecret(keyUser(target)));
      if (existing !== '') {
        log.info(`Old LLM API key left in place: provider ${target} has a key of its own`);
        return;
      }
      log.info(`Migrating old LLM API key to provider: ${this.provider}`);
      await setSecret(keyUser(target), old);
      if (!this.held.has(target)) this.hold(target, old);
      await deleteSecret(OLD_KEY_USER);
    } catch (error) {
      log.warn(`Failed to migrate the old LLM API key: ${errorText(error)}`);
    }
  }

  // Stores a key (trimmed); an empty one clears the provider's key.
  async setKey(provider: LlmProvider, key: string): Promise<void> {
    const k = normalizeKey(key);
    if (k === '') {
      await this.clearKey(provider);
      return;
    }
    try {
      await setSecret(keyUser(provider), k);
    } catch (error) {
      log.error(`Failed to save API key for ${provider}: ${errorText(error)}`);
      throw error;
    }
    this.hold(provider, k);
  }

  async clearKey(provider: LlmProvider): Promise<void> {
    await deleteSecret(keyUser(provider));
    this.hold(provider, '');
  }

  // ---- derived -----------------------------------------------------------------

  isConfigured(provider: LlmProvider): boolean {
    return isConfigured(provider, this.keys[provider], this.custom, this.customSaved);
  }

  get configured(): boolean {
    return this.isConfigured(this.provider);
  }

  get enabled(): boolean {
    return this.configured;
  }

  // The configuration for LLM commands, for the current provider.
  llmConfig(): LlmConfig {
    return buildLlmConfig(this.provider, this.keys[this.provider], this.custom);
  }

  // For the auto-detect client: an automatic trigger gets the configuration
  // only while automatic detection may use the LLM.
  autoDetectSource(): LlmConfigSource {
    return (automatic) => {
      if (automatic && !this.autoDetectFormats) return null;
      return { config: this.llmConfig(), configured: this.configured };
    };
  }
}

export const llmSettings = new LlmSettingsStore();

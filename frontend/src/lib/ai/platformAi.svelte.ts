// Whether the system's on-device model can be used. The back end reports
// whether it is there; each window asks once. The user's preference for it
// is kept in local storage.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export const PREFERENCE_KEY = 'apple-intelligence-preferred';
export const UNAVAILABLE = 'Apple Intelligence is not available';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class PlatformAi {
  available = $state(false);
  reason = $state<string | null>(null);
  asked = $state(false);
  preferred = $state(true);
  private asking: Promise<void> | null = null;

  get shouldUse(): boolean {
    return this.available && this.preferred;
  }

  // Asked once per window; later calls wait for the first.
  check(): Promise<void> {
    this.asking ??= this.ask();
    return this.asking;
  }

  private async ask(): Promise<void> {
    try {
      const answer = await invoke<{ available?: boolean; reason?: string | null }>('check_apple_intelligence_available');
      this.available = answer?.available === true;
      this.reason = answer?.reason ?? null;
      this.preferred = storage()?.getItem(PREFERENCE_KEY) !== 'false';
      log.debug(this.available ? 'Apple Intelligence is available' : `Apple Intelligence not available: ${this.reason}`);
    } catch (error) {
      log.warn(`Failed to check Apple Intelligence: ${errorText(error)}`);
      this.available = false;
      this.reason = 'Failed to check availability';
    } finally {
      this.asked = true;
    }
  }

  setPreferred(on: boolean): void {
    this.preferred = on;
    try {
      storage()?.setItem(PREFERENCE_KEY, on ? 'true' : 'false');
    } catch (error) {
      log.warn(`Failed to save the on-device model preference: ${errorText(error)}`);
    }
  }

  private refuse(): Promise<never> {
    return Promise.reject(new Error(UNAVAILABLE));
  }

  inferGrokPattern(logSamples: string[], context: string | null = null): Promise<string | null> {
    if (!this.available) return this.refuse();
    return invoke<string | null>('infer_grok_pattern_ai', { logSamples, context });
  }

  detectLogFormat(logSamples: string[]): Promise<unknown> {
    if (!this.available) return this.refuse();
    return invoke('detect_log_format_ai', { logSamples });
  }

  suggestFieldNames(logSamples: string[], partialPattern: string | null = null): Promise<unknown> {
    if (!this.available) return this.refuse();
    return invoke('suggest_field_names_ai', { logSamples, partialPattern });
  }
}

export const platformAi = new PlatformAi();

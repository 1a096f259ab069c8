// The settings dialog's actions on the main window: the fonts and the
// window-size flag (kept in the settings record the back end reads, and in
// the UI state), and profiles written to and read from files.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import type { SettingsService, UiState } from '$lib/settings.svelte';
import { readProfile, type Profile } from './profile';

export interface Toaster {
  success(message: string): unknown;
  error(message: string): unknown;
  warning(message: string): unknown;
}

function setCssVariable(name: string, value: string): void {
  if (typeof document !== 'undefined') document.documentElement.style.setProperty(name, value);
}

export function applyFontSize(size: number): void {
  setCssVariable('--log-font-size', `${size}px`);
}

export function applyFontFamily(family: string): void {
  setCssVariable('--font-family', family);
}

// The folder holding a file: the path up to and including its last "/" or
// "\" (the path itself when it has none).
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at < 0 ? path : path.slice(0, at + 1);
}

export class SettingsController {
  constructor(
    private readonly settings: SettingsService,
    private readonly ui: UiState,
    private readonly toast: Toaster
  ) {}

  // Resolves once the settings record carrying the change is written, and
  // rejects when that write failed (the control then shows "Error").
  async saveSettings(fontSize: number, fontFamily: string, saveWindowSize: boolean): Promise<void> {
    const size = Math.round(fontSize);
    // The UI state keeps the same fonts: it is read after the record at start.
    this.ui.fontSize = size;
    this.ui.fontFamily = fontFamily;
    this.ui.saveWindowSize = saveWindowSize;
    this.ui.saveToPersistence();
    applyFontSize(size);
    applyFontFamily(fontFamily);
    await this.settings.savePatchAsync({ fontSize: size, fontFamily, saveWindowSize });
  }

  async exportProfile(path: string, snapshot: Record<string, unknown>): Promise<boolean> {
    try {
      await this.settings.exportToFile(path, snapshot);
      this.toast.success(`Exported profile to ${path}`);
      return true;
    } catch (error) {
      const text = errorText(error);
      log.error(`Failed to export profile: ${text}`);
      this.toast.error(`Export failed: ${text}`);
      return false;
    }
  }

  // The checked profile, or null after an error toast. Keys that failed
  // their checks are left out and named in a warning.
  async importProfile(path: string): Promise<Profile | null> {
    let read: { profile: Profile; skipped: string[] };
    try {
      read = readProfile(await invoke<string>('import_profile', { path }));
    } catch (error) {
      const text = errorText(error);
      log.error(`Import failed: ${text}`);
      this.toast.error(`Import failed: ${text}`);
      return null;
    }
    this.toast.success(`Imported profile from ${path}`);
    if (read.skipped.length > 0) this.toast.warning(`Skipped invalid settings in the profile: ${read.skipped.join(', ')}`);
    return read.profile;
  }

  applyFontFamily(family: string): void {
    applyFontFamily(family);
  }
}

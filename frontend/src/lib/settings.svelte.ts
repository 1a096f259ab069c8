// The main window's settings: the settings record the back end also reads
// ("app.settings.v1"), the named profiles, and the small UI state kept under
// "uiState".

import * as log from './log';
import { errorText, invoke } from './shell';
import { asObject, STORE_KEYS, storeService, type StoreService } from './store';

export interface SavedQuery {
  name: string;
  query: string;
}

export type SettingsRecord = Record<string, unknown>;

// The back end reads these keys as whole numbers: a fraction would void the
// whole record there.
const WHOLE_NUMBER_KEYS = ['fontSize', 'sidebarWidth'] as const;

export function wholeNumbers<T extends Record<string, unknown>>(patch: T): T {
  let out: Record<string, unknown> | null = null;
  for (const key of WHOLE_NUMBER_KEYS) {
    const v = patch[key];
    if (typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v)) {
      out ??= { ...patch };
      out[key] = Math.round(v);
    }
  }
  return (out ?? patch) as T;
}

export const PROFILE_KEYS = [
  'fontSize',
  'fontFamily',
  'visibleFields',
  'fieldOrder',
  'fieldColors',
  'knownFields',
  'favoriteFields',
  'hiddenFields',
  'fieldAliases',
  'sidebarExpanded',
  'sidebarWidth',
  'queryHistory'
] as const;

export class SettingsService {
  private record: SettingsRecord | null = null;
  private profiles: Record<string, SettingsRecord> | null = null;

  constructor(private readonly store: () => StoreService = storeService) {}

  async init(): Promise<void> {
    await this.store().init();
    this.record = asObject(await this.store().get(STORE_KEYS.settings));
  }

  async loadAsync(): Promise<{ version: 1; data: SettingsRecord }> {
    this.record = asObject(await this.store().get(STORE_KEYS.settings));
    return { version: 1, data: this.record };
  }

  load(): { version: 1; data: SettingsRecord } {
    return { version: 1, data: this.record ?? {} };
  }

  private merge(patch: SettingsRecord): SettingsRecord {
    this.record = { ...(this.record ?? {}), ...wholeNumbers(patch) };
    return this.record;
  }

  // Merges and writes without waiting; the store's lane keeps the order and
  // folds a burst of patches into few saves.
  savePatch(patch: SettingsRecord): void {
    void this.savePatchAsync(patch).catch(() => undefined);
  }

  async savePatchAsync(patch: SettingsRecord): Promise<void> {
    const merged = this.merge(patch);
    log.trace(`[SettingsService] Saving patch: ${Object.keys(patch).join(', ')}`);
    try {
      await this.store().set(STORE_KEYS.settings, merged);
      log.trace('[SettingsService] Save successful');
    } catch (error) {
      log.error(`[SettingsService] Failed to save: ${errorText(error)}`);
      throw error;
    }
  }

  getSavedQueries(): SavedQuery[] {
    const q = this.record?.savedQueries;
    return Array.isArray(q) ? (q as SavedQuery[]) : [];
  }

  setSavedQueries(list: SavedQuery[]): void {
    this.savePatch({ savedQueries: list });
  }

  async loadProfilesAsync(): Promise<void> {
    try {
      this.profiles = asObject(await this.store().get(STORE_KEYS.profiles)) as Record<string, SettingsRecord>;
    } catch {
      this.profiles = {};
    }
  }

  getNamedProfiles(): Record<string, SettingsRecord> {
    return this.profiles ?? {};
  }

  getProfileNames(): string[] {
    return Object.keys(this.getNamedProfiles());
  }

  loadNamedProfile(name: string): SettingsRecord | undefined {
    return Object.hasOwn(this.getNamedProfiles(), name) ? this.getNamedProfiles()[name] : undefined;
  }

  async saveNamedProfile(name: string, snapshot: SettingsRecord): Promise<void> {
    this.profiles = { ...this.getNamedProfiles(), [name]: wholeNumbers(snapshot) };
    await this.store().set(STORE_KEYS.profiles, this.profiles);
  }

  async deleteNamedProfile(name: string): Promise<boolean> {
    if (!Object.hasOwn(this.getNamedProfiles(), name)) return false;
    const rest = { ...this.getNamedProfiles() };
    delete rest[name];
    this.profiles = rest;
    await this.store().set(STORE_KEYS.profiles, rest);
    return true;
  }

  exportToFile(path: string, snapshot: SettingsRecord): Promise<void> {
    return invoke('export_profile', { path, content: JSON.stringify(snapshot, null, 2) });
  }

  async importFromFile(path: string): Promise<SettingsRecord> {
    const text = await invoke<string>('import_profile', { path });
    return JSON.parse(text);
  }
}

export const settingsService = new SettingsService();

// What the page starts from: the record's fonts and sidebar, with the page's
// defaults; a sidebar narrower than 100 (or none) opens at 280.
export function pageSnapshot(record: SettingsRecord): {
  fontSize: number;
  fontFamily: string;
  sidebarExpanded: boolean;
  sidebarWidth: number;
} {
  const fontSize = typeof record.fontSize === 'number' && record.fontSize > 0 ? record.fontSize : 12;
  const fontFamily = typeof record.fontFamily === 'string' && record.fontFamily ? record.fontFamily : 'monospace';
  const sidebarExpanded = typeof record.sidebarExpanded === 'boolean' ? record.sidebarExpanded : false;
  const w = record.sidebarWidth;
  const sidebarWidth = typeof w === 'number' && Number.isFinite(w) && w >= 100 ? w : 280;
  return { fontSize, fontFamily, sidebarExpanded, sidebarWidth };
}

// ---- UI state ----------------------------------------------------------------

export const SIDEBAR_MIN = 200;
export const SIDEBAR_MAX = 600;

function setCssVariable(name: string, value: string): void {
  if (typeof document !== 'undefined') document.documentElement.style.setProperty(name, value);
}

export class UiState {
  sidebarExpanded = $state(true);
  sidebarWidth = $state(280);
  isSettingsOpen = $state(false);
  showKeyboardHelp = $state(false);
  autoScroll = $state(true);
  focusedLogIndex = $state(-1);
  fontSize = $state(12);
  fontFamily = $state('monospace');
  saveWindowSize = $state(true);

  constructor(private readonly store: () => StoreService = storeService) {}

  toggleSidebar(): void {
    this.setSidebarExpanded(!this.sidebarExpanded);
  }
  setSidebarExpanded(expanded: boolean): void {
    this.sidebarExpanded = expanded;
    this.saveToPersistence();
  }
  setSidebarWidth(width: number): void {
    this.sidebarWidth = Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, width)));
    this.saveToPersistence();
  }
  openSettings(): void {
    this.isSettingsOpen = true;
  }
  closeSettings(): void {
    this.isSettingsOpen = false;
  }
  toggleKeyboardHelp(): void {
    this.showKeyboardHelp = !this.showKeyboardHelp;
  }
  closeAllModals(): void {
    this.isSettingsOpen = false;
    this.showKeyboardHelp = false;
  }
  setAutoScroll(on: boolean): void {
    this.autoScroll = on;
    this.saveToPersistence();
  }
  setFocusedLogIndex(index: number): void {
    this.focusedLogIndex = index;
  }
  setFontSize(size: number): void {
    this.fontSize = Math.round(size);
    setCssVariable('--log-font-size', `${this.fontSize}px`);
    this.saveToPersistence();
  }
  setFontFamily(family: string): void {
    this.fontFamily = family;
    setCssVariable('--font-family', family);
    this.saveToPersistence();
  }
  setSaveWindowSize(on: boolean): void {
    this.saveWindowSize = on;
    this.saveToPersistence();
  }

  saveToPersistence(): void {
    const snapshot = {
      sidebarExpanded: this.sidebarExpanded,
      sidebarWidth: this.sidebarWidth,
      fontSize: this.fontSize,
      fontFamily: this.fontFamily,
      autoScroll: this.autoScroll,
      saveWindowSize: this.saveWindowSize
    };
    this.store()
      .set(STORE_KEYS.uiState, snapshot)
      .catch((error) => log.error(`Failed to save UI state: ${errorText(error)}`));
  }

  async loadFromPersistenceAsync(): Promise<void> {
    try {
      const stored = asObject(await this.store().get(STORE_KEYS.uiState));
      if (typeof stored.sidebarExpanded === 'boolean') this.sidebarExpanded = stored.sidebarExpanded;
      if (typeof stored.sidebarWidth === 'number' && Number.isFinite(stored.sidebarWidth))
        this.sidebarWidth = Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, stored.sidebarWidth)));
      if (typeof stored.autoScroll === 'boolean') this.autoScroll = stored.autoScroll;
      if (typeof stored.saveWindowSize === 'boolean') this.saveWindowSize = stored.saveWindowSize;
      if (typeof stored.fontSize === 'number' && stored.fontSize > 0) {
        this.fontSize = Math.round(stored.fontSize);
        setCssVariable('--log-font-size', `${this.fontSize}px`);
      }
      if (typeof stored.fontFamily === 'string' && stored.fontFamily) {
        this.fontFamily = stored.fontFamily;
        setCssVariable('--font-family', stored.fontFamily);
      }
    } catch (error) {
      log.error(`Failed to load UI state: ${errorText(error)}`);
    }
  }

  // Kept for callers that load synchronously: the state loads asynchronously.
  loadFromPersistence(): void {}
}

export const uiState = new UiState();

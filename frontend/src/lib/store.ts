// The window's view of the settings store file ("settings.json", shared by
// every window through the back end) and of the system credential store.
//
// Reads come from an in-memory cache. Writes go through one lane: while a
// write is on its way, further changes only update the cache and mark their
// keys; when it is done, one batch carries the newest value of every marked
// key and one save. Each caller's promise settles with the write that carried
// its change, so a thousand changes in a row cost two saves, and calls never
// overtake each other on their way to the back end.

import * as log from './log';
import { errorText, plugin } from './shell';

export const STORE_FILE = 'settings.json';
export const APP_IDENTIFIER = 'co.corvath.brindlex';

// Every key the front end keeps in the store file.
export const STORE_KEYS = {
  settings: 'app.settings.v1',
  uiState: 'uiState',
  profiles: 'app.namedProfiles.v1',
  tabsState: 'brindlex_tabs_state',
  deletedTabs: 'brindlex_deleted_tabs',
  themeSettings: 'themeSettings',
  legacyTheme: 'theme',
  shortcuts: 'shortcuts.customizations.v1',
  tutorial: 'tutorialState'
} as const;

// Keys moved out of local storage on the first start with an empty store file.
export const MIGRATED_KEYS = [
  STORE_KEYS.settings,
  STORE_KEYS.uiState,
  STORE_KEYS.profiles,
  STORE_KEYS.tabsState,
  STORE_KEYS.legacyTheme
] as const;
// Left-overs of old versions that go once something was migrated.
export const RETIRED_LOCAL_KEYS = ['logViewerSettings', 'searchState', 'connectionsState'] as const;

interface Waiter {
  resolve: () => void;
  reject: (error: unknown) => void;
}

type Change = { kind: 'set'; value: unknown } | { kind: 'delete' };

export class StoreService {
  private cache = new Map<string, unknown>();
  private hasStore = false;
  private initialized = false;
  private initializing: Promise<void> | null = null;

  // The write lane: what is marked for the next batch, and who waits for it.
  private marked = new Map<string, Change>();
  private clearMarked = false;
  private waiters: Waiter[] = [];
  private inFlight: Promise<void> | null = null;
  private scheduled = false;

  constructor(
    private readonly path = STORE_FILE,
    private readonly storage: Storage | null = typeof localStorage === 'undefined' ? null : localStorage
  ) {}

  init(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    if (!this.initializing) this.initializing = this.load();
    return this.initializing;
  }

  private async load(): Promise<void> {
    try {
      log.debug(`[StoreService] Loading store: ${this.path}`);
      // Both go out at once (each opens the file on the back end), so the
      // page's start waits for one round trip instead of two.
      const loading = plugin<{ path?: string } | null>('store', 'load', { path: this.path });
      const reading = plugin<[string, unknown][]>('store', 'entries', { path: this.path });
      reading.catch(() => undefined);
      const loaded = await loading;
      log.debug(`[StoreService] Store loaded, path: ${loaded?.path ?? 'unknown'}`);
      this.hasStore = true;
      this.fill(await reading);
      if (this.cache.size === 0) await this.migrate();
      log.debug(`[StoreService] Initialized with ${this.cache.size} entries`);
    } catch (error) {
      log.error(`[StoreService] Failed to initialize: ${errorText(error)}`);
      this.hasStore = false;
    } finally {
      this.initialized = true;
    }
  }

  private fill(entries: [string, unknown][]): void {
    this.cache.clear();
    for (const [key, value] of entries) if (value !== null && value !== undefined) this.cache.set(key, value);
  }

  // One-time move out of the web view's local storage (old installations).
  private async migrate(): Promise<void> {
    const storage = this.storage;
    if (!storage) return;
    log.info('[StoreService] Migrating from localStorage...');
    let count = 0;
    const writes: Promise<void>[] = [];
    for (const key of MIGRATED_KEYS) {
      const text = storage.getItem(key);
      if (!text) continue;
      try {
        const value = JSON.parse(text);
        writes.push(this.setNow(key, value));
        count++;
        log.info(`[StoreService] Migrated key: ${key}`);
      } catch (error) {
        log.warn(`[StoreService] Failed to migrate key ${key}: ${errorText(error)}`);
      }
    }
    // Saved queries of old versions join the settings record when it has none.
    let queriesMoved = false;
    const queries = parseSavedQueries(storage.getItem('savedQueries'));
    if (queries) {
      const record = asObject(this.cache.get(STORE_KEYS.settings));
      if (!Array.isArray(record.savedQueries)) {
        writes.push(this.setNow(STORE_KEYS.settings, { ...record, savedQueries: queries }));
        queriesMoved = true;
        count++;
      }
    }
    await Promise.all(writes.map((w) => w.catch(() => undefined)));
    if (count === 0) return;
    for (const key of [...MIGRATED_KEYS, ...RETIRED_LOCAL_KEYS]) storage.removeItem(key);
    if (queriesMoved) storage.removeItem('savedQueries');
    log.info(`[StoreService] Migration complete. Migrated ${count} keys.`);
  }

  // During init only: the value goes into the cache and the lane.
  private setNow(key: string, value: unknown): Promise<void> {
    this.cache.set(key, value);
    return this.enqueue(key, { kind: 'set', value });
  }

  // The load read every stored entry and every change since went through the
  // cache, so a key the cache lacks is not stored: it answers without asking
  // the back end. (What another window wrote since comes in with reload.)
  async get<T = unknown>(key: string): Promise<T | null> {
    await this.init();
    return this.cache.has(key) ? (this.cache.get(key) as T) : null;
  }

  async getOrDefault<T>(key: string, fallback: T): Promise<T> {
    const value = await this.get<T>(key);
    return value === null ? fallback : value;
  }

  // Once initialised, the cache changes before `set` returns; the promise
  // settles with the write that carries the change.
  set(key: string, value: unknown): Promise<void> {
    if (!this.initialized) return this.init().then(() => this.set(key, value));
    this.cache.set(key, value);
    if (!this.hasStore) {
      log.warn('[StoreService] Store not initialized, using cache only');
      return Promise.resolve();
    }
    return this.enqueue(key, { kind: 'set', value }).then(
      () => log.trace(`[StoreService] Saved key: ${key}`),
      (error) => {
        log.error(`[StoreService] Failed to save key ${key}: ${errorText(error)}`);
        throw error;
      }
    );
  }

  delete(key: string): Promise<void> {
    if (!this.initialized) return this.init().then(() => this.delete(key));
    this.cache.delete(key);
    if (!this.hasStore) return Promise.resolve();
    return this.enqueue(key, { kind: 'delete' });
  }

  async has(key: string): Promise<boolean> {
    await this.init();
    return this.cache.has(key);
  }

  async keys(): Promise<string[]> {
    await this.init();
    if (!this.hasStore) return [...this.cache.keys()];
    await this.settled();
    return plugin<string[]>('store', 'keys', { path: this.path });
  }

  async entries(): Promise<[string, unknown][]> {
    await this.init();
    if (!this.hasStore) return [...this.cache.entries()];
    await this.settled();
    return plugin<[string, unknown][]>('store', 'entries', { path: this.path });
  }

  // Saves the store file (after whatever is on its way).
  async save(): Promise<void> {
    if (!this.hasStore) return;
    await this.settled();
    await this.enqueue(null, null);
  }

  clear(): Promise<void> {
    if (!this.initialized) return this.init().then(() => this.clear());
    this.cache.clear();
    if (!this.hasStore) return Promise.resolve();
    this.marked.clear();
    this.clearMarked = true;
    return this.enqueue(null, null);
  }

  // Re-reads the file when another window may have written it. What this
  // window has not written yet stays on top of what was read.
  async reload(): Promise<void> {
    await this.init();
    if (!this.hasStore) return;
    await this.settled();
    await plugin('store', 'reload', { path: this.path });
    const entries = await plugin<[string, unknown][]>('store', 'entries', { path: this.path });
    const unsaved = new Map(this.marked);
    this.fill(entries);
    for (const [key, change] of unsaved) {
      if (change.kind === 'set') this.cache.set(key, change.value);
      else this.cache.delete(key);
    }
  }

  // Waits until nothing is on its way (successes and failures alike).
  async settled(): Promise<void> {
    while (this.inFlight || this.scheduled) {
      await (this.inFlight ?? Promise.resolve()).catch(() => undefined);
      if (this.scheduled && !this.inFlight) await Promise.resolve();
    }
  }

  // Marks one change (or none, for a bare save) and returns the promise of
  // the write that will carry it.
  private enqueue(key: string | null, change: Change | null): Promise<void> {
    if (key !== null && change) this.marked.set(key, change);
    const promise = new Promise<void>((resolve, reject) => this.waiters.push({ resolve, reject }));
    if (!this.inFlight && !this.scheduled) {
      this.scheduled = true;
      queueMicrotask(() => this.startBatch());
    }
    return promise;
  }

  private startBatch(): void {
    this.scheduled = false;
    if (this.waiters.length === 0) return;
    const changes = this.marked;
    const clear = this.clearMarked;
    const waiters = this.waiters;
    this.marked = new Map();
    this.clearMarked = false;
    this.waiters = [];
    const run = async () => {
      const path = this.path;
      if (clear) await plugin('store', 'clear', { path });
      // One call after another: the bridge may answer parallel calls out of order.
      for (const [key, change] of changes) {
        if (change.kind === 'set') await plugin('store', 'set', { path, key, value: change.value });
        else await plugin('store', 'delete', { path, key });
      }
      await plugin('store', 'save', { path });
    };
    this.inFlight = run().then(
      () => {
        for (const w of waiters) w.resolve();
      },
      (error) => {
        for (const w of waiters) w.reject(error);
      }
    );
    void this.inFlight.finally(() => {
      this.inFlight = null;
      if (this.waiters.length > 0 && !this.scheduled) {
        this.scheduled = true;
        queueMicrotask(() => this.startBatch());
      }
    });
  }

  // For tests and diagnostics: what the cache holds now.
  cached(key: string): unknown {
    return this.cache.get(key);
  }
}

export function asObject(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? { ...(value as Record<string, unknown>) } : {};
}

// A saved-query list of an old version, or null when the text is not one.
export function parseSavedQueries(text: string | null): { name: string; query: string }[] | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text);
    if (!Array.isArray(value)) return null;
    const ok = value.every(
      (q) => q && typeof q === 'object' && typeof q.name === 'string' && typeof q.query === 'string'
    );
    return ok ? value.map((q) => ({ name: q.name, query: q.query })) : null;
  } catch {
    return null;
  }
}

let shared: StoreService | null = null;

// The window's one store service.
export function storeService(): StoreService {
  if (!shared) shared = new StoreService();
  return shared;
}

// For tests: forget the window's store service.
export function resetStoreService(): void {
  shared = null;
}

// ---- secrets --------------------------------------------------------------

export async function setSecret(user: string, value: string): Promise<void> {
  try {
    await plugin('keyring', 'set_password', { service: APP_IDENTIFIER, user, password: value });
    log.debug(`Stored secret for key: ${user}`);
  } catch (error) {
    log.error(`Failed to store secret for key ${user}: ${errorText(error)}`);
    throw error;
  }
}

export async function getSecret(user: string): Promise<string | null> {
  try {
    const value = await plugin<string | null>('keyring', 'get_password', { service: APP_IDENTIFIER, user });
    if (typeof value === 'string') return value;
  } catch {
    // unreadable counts as missing
  }
  log.debug(`No secret found for key: ${user}`);
  return null;
}

export async function deleteSecret(user: string): Promise<void> {
  try {
    await plugin('keyring', 'delete_password', { service: APP_IDENTIFIER, user });
    log.debug(`Deleted secret for key: ${user}`);
  } catch (error) {
    log.debug(`Failed to delete secret for key ${user}: ${errorText(error)}`);
  }
}

// The list behind the processors and pipelines stores: loaded by `refresh`,
// changed by the window's own saves, deletes and copies. Failures never
// reject: they are kept in `error`, logged, and answered with null or false.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';

export interface LibraryItem {
  id: string;
  isBuiltIn: boolean;
}

export interface LibraryApi<T> {
  list: () => Promise<T[]>;
  save: (request: unknown) => Promise<T>;
  remove: (id: string) => Promise<void>;
  duplicate: (id: string) => Promise<T>;
}

export interface LibraryTexts {
  store: string; // "[ProcessorsStore]"
  singular: string; // "processor"
  plural: string; // "processors"
  notFound: string;
  builtIn: string;
}

export class LibraryList<T extends LibraryItem> {
  // Big lists arrive whole and are replaced whole.
  items = $state.raw<T[]>([]);
  loading = $state(false);
  error = $state<string | null>(null);
  lastUpdated = $state(0);

  private refreshSeq = 0;
  private localSeq = 0;

  constructor(
    private readonly api: LibraryApi<T>,
    private readonly texts: LibraryTexts
  ) {}

  protected changed(items: T[]): void {
    this.items = items;
    this.lastUpdated = Date.now();
    this.localSeq++;
  }

  private fail(action: string, error: unknown): void {
    this.error = errorText(error);
    log.error(`${this.texts.store} Failed to ${action}: ${this.error}`);
  }

  // Loads the list. An answer is dropped when a newer refresh began meanwhile;
  // when the list changed here meanwhile, the answer may predate that change,
  // so it is dropped and the list is asked for once more.
  async refresh(): Promise<void> {
    const seq = ++this.refreshSeq;
    this.loading = true;
    this.error = null;
    try {
      for (let attempt = 0; attempt < 2; attempt++) {
        const local = this.localSeq;
        const items = await this.api.list();
        if (seq !== this.refreshSeq) return;
        if (local !== this.localSeq) continue;
        this.items = items;
        this.lastUpdated = Date.now();
        return;
      }
    } catch (error) {
      if (seq === this.refreshSeq) this.fail(`load ${this.texts.plural}`, error);
    } finally {
      if (seq === this.refreshSeq) this.loading = false;
    }
  }

  async save(request: unknown): Promise<T | null> {
    this.error = null;
    try {
      const saved = await this.api.save(request);
      const at = this.items.findIndex((p) => p.id === saved.id);
      this.changed(at >= 0 ? this.items.map((p, i) => (i === at ? saved : p)) : [...this.items, saved]);
      return saved;
    } catch (error) {
      this.fail(`save ${this.texts.singular}`, error);
      return null;
    }
  }

  async delete(id: string): Promise<boolean> {
    const item = this.items.find((p) => p.id === id);
    if (!item) {
      this.error = this.texts.notFound;
      return false;
    }
    if (item.isBuiltIn) {
      this.error = this.texts.builtIn;
      return false;
    }
    try {
      await this.api.remove(id);
      this.changed(this.items.filter((p) => p.id !== id));
      return true;
    } catch (error) {
      this.fail(`delete ${this.texts.singular}`, error);
      return false;
    }
  }

  async duplicate(id: string): Promise<T | null> {
    try {
      const copy = await this.api.duplicate(id);
      this.changed([...this.items, copy]);
      return copy;
    } catch (error) {
      this.fail(`duplicate ${this.texts.singular}`, error);
      return null;
    }
  }

  get(id: string): T | undefined {
    return this.items.find((p) => p.id === id);
  }

  clearError(): void {
    this.error = null;
  }
}

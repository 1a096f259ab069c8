// The window's copy of the grok packs: loaded by `refresh`, changed by the
// window's own saves and deletes. Failures never reject: they are kept in
// `error`, logged, and answered with null or false.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { LibraryList } from '$lib/stores/libraryList.svelte';
import {
  deleteGrokPack,
  exportGrokPack,
  exportGrokPackToFile,
  grokPackDependents,
  importGrokFile,
  listGrokPacks,
  saveGrokPack,
  type GrokPatternPack,
  type SaveGrokPatternPackRequest
} from './packs';

const STORE = '[GrokPacksStore]';

export class GrokPacksStore extends LibraryList<GrokPatternPack> {
  constructor() {
    super(
      {
        list: listGrokPacks,
        save: (request) => saveGrokPack(request as SaveGrokPatternPackRequest),
        remove: deleteGrokPack,
        duplicate: () => Promise.reject(new Error('Packs cannot be duplicated'))
      },
      { store: STORE, singular: 'pack', plural: 'packs', notFound: 'Pack not found', builtIn: 'Cannot delete built-in pack' }
    );
  }

  get packs(): GrokPatternPack[] {
    return this.items;
  }
  get builtInPacks(): GrokPatternPack[] {
    return this.items.filter((p) => p.isBuiltIn);
  }
  get customPacks(): GrokPatternPack[] {
    return this.items.filter((p) => !p.isBuiltIn);
  }
  // The distinct categories of all packs, sorted.
  get categories(): string[] {
    return [...new Set(this.items.map((p) => p.category))].sort();
  }
  getPack(id: string): GrokPatternPack | undefined {
    return this.get(id);
  }
  getPacksByCategory(category: string): GrokPatternPack[] {
    return this.items.filter((p) => p.category === category);
  }

  override async delete(id: string): Promise<boolean> {
    this.error = null;
    return super.delete(id);
  }

  private failed(action: string, error: unknown): void {
    this.error = errorText(error);
    log.error(`${STORE} Failed to ${action}: ${this.error}`);
  }

  async importFile(path: string): Promise<GrokPatternPack | null> {
    this.error = null;
    try {
      const pack = await importGrokFile(path);
      this.changed([...this.items, pack]);
      return pack;
    } catch (error) {
      this.failed('import file', error);
      return null;
    }
  }

  async exportPack(id: string): Promise<{ fileName: string; data: string } | null> {
    this.error = null;
    try {
      return await exportGrokPack(id);
    } catch (error) {
      this.failed('export pack', error);
      return null;
    }
  }

  async exportPackToFile(id: string, path: string): Promise<boolean> {
    this.error = null;
    try {
      await exportGrokPackToFile(id, path);
      return true;
    } catch (error) {
      this.failed('export pack to file', error);
      return false;
    }
  }

  // Rejects with the back end's text (the list's delete decides what to show).
  dependents(id: string) {
    return grokPackDependents(id);
  }
}

export const grokPacksStore = new GrokPacksStore();

// The main window's shortcuts with the user's own keys. Customisations are
// kept in the settings store under one key: only shortcuts that can change
// and whose keys differ from their defaults.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { STORE_KEYS, storeService, type StoreService } from '$lib/store';
import {
  CATEGORIES,
  SHORTCUT_TABLE,
  copyCombination,
  displayText,
  readCombination,
  sameCombination,
  type KeyCombination,
  type ShortcutCategory
} from './keys';

export interface Shortcut {
  id: string;
  name: string;
  description: string;
  category: ShortcutCategory;
  defaultKeys: KeyCombination;
  currentKeys: KeyCombination;
  isFixed: boolean;
}

export interface UpdateResult {
  success: boolean;
  conflicts: Shortcut[];
}

export class ShortcutRegistry {
  // Replaced whole on every change, so views that read it redraw.
  private map = $state.raw<Map<string, Shortcut>>(new Map());

  constructor(private readonly store: () => StoreService = storeService) {
    const map = new Map<string, Shortcut>();
    for (const d of SHORTCUT_TABLE) {
      map.set(d.id, {
        id: d.id,
        name: d.name,
        description: d.description,
        category: d.category,
        defaultKeys: copyCombination(d.keys),
        currentKeys: copyCombination(d.keys),
        isFixed: Boolean(d.fixed)
      });
    }
    this.map = map;
  }

  get(id: string): Shortcut | undefined {
    return this.map.get(id);
  }

  // Every shortcut in registry order.
  all(): Shortcut[] {
    return [...this.map.values()];
  }

  byCategory(category: ShortcutCategory): Shortcut[] {
    return this.all().filter((s) => s.category === category);
  }

  grouped(): { category: ShortcutCategory; title: string; shortcuts: Shortcut[] }[] {
    return CATEGORIES.map((c) => ({ category: c.id, title: c.title, shortcuts: this.byCategory(c.id) }));
  }

  find(combo: KeyCombination): Shortcut | undefined {
    return this.all().find((s) => sameCombination(s.currentKeys, combo));
  }

  conflicts(combo: KeyCombination, id: string): Shortcut[] {
    return this.all().filter((s) => s.id !== id && sameCombination(s.currentKeys, combo));
  }

  isModified(id: string): boolean {
    const s = this.map.get(id);
    return !!s && !sameCombination(s.currentKeys, s.defaultKeys);
  }

  // The keys of a shortcut as the user reads them ("" for an unknown id).
  display(id: string): string {
    return displayText(this.map.get(id)?.currentKeys);
  }

  // A tooltip with the shortcut's keys in parentheses, or the text alone.
  tip(text: string, id: string): string {
    const keys = this.display(id);
    return keys ? `${text} (${keys})` : text;
  }

  private replace(id: string, keys: KeyCombination): void {
    const s = this.map.get(id);
    if (!s) return;
    const next = new Map(this.map);
    next.set(id, { ...s, currentKeys: copyCombination(keys) });
    this.map = next;
  }

  updateShortcut(id: string, keys: KeyCombination): UpdateResult {
    const s = this.map.get(id);
    if (!s || s.isFixed) return { success: false, conflicts: [] };
    const conflicts = this.conflicts(keys, id);
    this.replace(id, keys);
    void this.save();
    return { success: true, conflicts };
  }

  resetShortcut(id: string): void {
    const s = this.map.get(id);
    if (!s || s.isFixed) return;
    this.replace(id, s.defaultKeys);
    void this.save();
  }

  resetAll(): void {
    const next = new Map(this.map);
    for (const [id, s] of next) if (!s.isFixed) next.set(id, { ...s, currentKeys: copyCombination(s.defaultKeys) });
    this.map = next;
    void this.save();
  }

  // What is stored: the changed shortcuts that can change.
  customizations(): Record<string, KeyCombination> {
    const out: Record<string, KeyCombination> = {};
    for (const s of this.map.values()) {
      if (!s.isFixed && !sameCombination(s.currentKeys, s.defaultKeys)) out[s.id] = copyCombination(s.currentKeys);
    }
    return out;
  }

  async load(): Promise<void> {
    let saved: unknown;
    try {
      saved = await this.store().get(STORE_KEYS.shortcuts);
    } catch (error) {
      log.error(`Failed to load shortcuts: ${errorText(error)}`);
      return;
    }
    if (saved === null || saved === undefined) return;
    if (typeof saved !== 'object' || Array.isArray(saved)) {
      log.warn('[Shortcuts] Saved shortcuts are not an object; ignored');
      return;
    }
    const next = new Map(this.map);
    for (const [id, value] of Object.entries(saved as Record<string, unknown>)) {
      const s = next.get(id);
      if (!s || s.isFixed) continue;
      const keys = readCombination(value);
      if (!keys) {
        log.warn(`[Shortcuts] Ignored a malformed saved combination for ${id}`);
        continue;
      }
      next.set(id, { ...s, currentKeys: keys });
    }
    this.map = next;
  }

  async save(): Promise<void> {
    try {
      await this.store().set(STORE_KEYS.shortcuts, this.customizations());
    } catch (error) {
      log.error(`Failed to save shortcuts: ${errorText(error)}`);
    }
  }
}

// The page's one registry.
export const shortcutRegistry = new ShortcutRegistry();

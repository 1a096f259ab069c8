// The main window's shortcuts with the user's own keys. Customisations are
// kept in the settings store under one key: only shortcuts that can change
// and whose keys differ from their defaults (an empty key: none). No keys
// are ever bound to two shortcuts: keys given to one are taken from the
// shortcut that had them, which is left without keys.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { STORE_KEYS, storeService, type StoreService } from '$lib/store';
import {
  CATEGORIES,
  SHORTCUT_TABLE,
  copyCombination,
  hasKeys,
  NO_KEYS,
  readCombination,
  sameCombination,
  shortcutKeysText,
  displayText,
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
  // The second key of a two-key command ("again": the same key).
  then?: string;
}

export interface UpdateResult {
  success: boolean;
  // The shortcuts that had the keys: left without keys, or (a fixed one)
  // the reason nothing changed.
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
        isFixed: Boolean(d.fixed),
        ...(d.then ? { then: d.then } : {})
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

  // The keys of a shortcut as the user types them ("" for an unknown id or
  // a shortcut without keys).
  display(id: string): string {
    const s = this.map.get(id);
    return s ? shortcutKeysText(s) : '';
  }

  // A tooltip with the shortcut's keys in parentheses, or the text alone.
  tip(text: string, id: string): string {
    const keys = this.display(id);
    return keys ? `${text} (${keys})` : text;
  }

  // Gives a shortcut its keys, taking them from every other shortcut that
  // had them; false (nothing changes) when one of those is fixed.
  private give(id: string, keys: KeyCombination): { given: boolean; conflicts: Shortcut[] } {
    const s = this.map.get(id);
    const conflicts = this.conflicts(keys, id);
    if (!s || conflicts.some((c) => c.isFixed)) return { given: false, conflicts };
    const next = new Map(this.map);
    next.set(id, { ...s, currentKeys: copyCombination(keys) });
    for (const c of conflicts) next.set(c.id, { ...c, currentKeys: copyCombination(NO_KEYS) });
    this.map = next;
    return { given: true, conflicts };
  }

  // The shortcut takes the keys; another shortcut that had them is left
  // without keys. Keys of a fixed shortcut are refused.
  updateShortcut(id: string, keys: KeyCombination): UpdateResult {
    const s = this.map.get(id);
    if (!s || s.isFixed || !hasKeys(keys)) return { success: false, conflicts: [] };
    const { given, conflicts } = this.give(id, keys);
    if (!given) return { success: false, conflicts };
    void this.save();
    return { success: true, conflicts };
  }

  // The default keys back, taken from a shortcut that has them now.
  resetShortcut(id: string): void {
    const s = this.map.get(id);
    if (!s || s.isFixed) return;
    if (this.give(id, s.defaultKeys).given) void this.save();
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
    this.map = withoutSharedKeys(next);
  }

  async save(): Promise<void> {
    try {
      await this.store().set(STORE_KEYS.shortcuts, this.customizations());
    } catch (error) {
      log.error(`Failed to save shortcuts: ${errorText(error)}`);
    }
  }
}

// Keys stored by a version that let two shortcuts share them: the fixed
// shortcut keeps them, else the one the user gave them to (the first of
// those in registry order), else the first; the others are left without.
function withoutSharedKeys(map: Map<string, Shortcut>): Map<string, Shortcut> {
  const all = [...map.values()];
  const changed = (s: Shortcut) => !sameCombination(s.currentKeys, s.defaultKeys);
  const order = [...all.filter((s) => s.isFixed), ...all.filter((s) => !s.isFixed && changed(s)), ...all.filter((s) => !s.isFixed && !changed(s))];
  const owners: KeyCombination[] = [];
  for (const s of order) {
    if (!hasKeys(s.currentKeys)) continue;
    if (owners.some((keys) => sameCombination(keys, s.currentKeys))) {
      log.warn(`[Shortcuts] ${displayText(s.currentKeys)} belongs to another shortcut; ${s.name} has no keys`);
      map.set(s.id, { ...s, currentKeys: copyCombination(NO_KEYS) });
    } else owners.push(s.currentKeys);
  }
  return map;
}

// The page's one registry.
export const shortcutRegistry = new ShortcutRegistry();

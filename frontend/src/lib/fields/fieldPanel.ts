// The field customization panel's rules: which fields it lists and in which
// order, what Show All, Hide All and Reset do, the colours and the aliases.
// Everything is a pure function of the panel's items and the tab's fields.

export const SPECIAL_FIELDS: readonly { id: string; name: string }[] = [
  { id: '$severity', name: 'Severity' },
  { id: '$timestamp', name: 'Timestamp' },
  { id: '$_source', name: 'Source' },
  { id: '$summary', name: 'Summary' }
];
const SPECIAL_IDS = new Set(SPECIAL_FIELDS.map((f) => f.id));
export const ALWAYS_VISIBLE = new Set(['$severity', '$timestamp', '$summary']);

export const PALETTE: readonly { name: string; value: string }[] = [
  { name: 'Default', value: '' },
  { name: 'Blue', value: '#3b82f6' },
  { name: 'Green', value: '#10b981' },
  { name: 'Yellow', value: '#f59e0b' },
  { name: 'Red', value: '#ef4444' },
  { name: 'Purple', value: '#8b5cf6' },
  { name: 'Pink', value: '#ec4899' },
  { name: 'Cyan', value: '#06b6d4' }
];

export interface PanelItem {
  id: string;
  name: string;
  visible: boolean;
  color: string;
  // Kept from the saved order though the tab has not seen the field yet.
  unseen?: boolean;
}

export type Aliases = Record<string, string[]>;

export interface FieldSettings {
  visibleFields: string[];
  fieldOrder: string[];
  fieldColors: [string, string][];
  fieldAliases: Aliases;
}

export function isSpecial(id: string): boolean {
  return SPECIAL_IDS.has(id);
}

export function displayName(id: string): string {
  return SPECIAL_FIELDS.find((f) => f.id === id)?.name ?? id;
}

// The name a field's aliases are kept under: a special field's id without
// its "$".
export function canonicalName(id: string): string {
  return isSpecial(id) ? id.slice(1) : id;
}

function item(id: string, visible: ReadonlySet<string>, colors: ReadonlyMap<string, string>, available: ReadonlySet<string>): PanelItem {
  const out: PanelItem = { id, name: displayName(id), visible: ALWAYS_VISIBLE.has(id) || visible.has(id), color: colors.get(id) ?? '' };
  if (!isSpecial(id) && !available.has(id)) out.unseen = true;
  return out;
}

// The first list: the saved order (or the special fields and then the
// available ones), every missing special field put in front.
export function buildItems(
  savedOrder: readonly string[],
  available: readonly string[],
  visible: ReadonlySet<string>,
  colors: ReadonlyMap<string, string>
): PanelItem[] {
  const avail = new Set(available);
  let order = savedOrder.length > 0 ? [...new Set(savedOrder)] : [...SPECIAL_FIELDS.map((f) => f.id), ...available];
  const missing = SPECIAL_FIELDS.map((f) => f.id).filter((id) => !order.includes(id));
  order = [...missing, ...order];
  return [...new Set(order)].map((id) => item(id, visible, colors, avail));
}

// The list after the tab's fields changed: new fields are appended; fields
// of the saved order the tab has not seen (yet) stay, marked, instead of
// being dropped (they come back with the next entries that carry them).
export function followAvailable(items: readonly PanelItem[], available: readonly string[], visible: ReadonlySet<string>): { items: PanelItem[]; changed: boolean } {
  const avail = new Set(available);
  let changed = false;
  const out = items.map((it) => {
    const unseen = !isSpecial(it.id) && !avail.has(it.id);
    if (Boolean(it.unseen) === unseen) return it;
    const next = { ...it };
    if (unseen) next.unseen = true;
    else delete next.unseen;
    return next;
  });
  const listed = new Set(out.map((it) => it.id));
  for (const id of available) {
    if (listed.has(id)) continue;
    out.push({ id, name: displayName(id), visible: visible.has(id), color: '' });
    listed.add(id);
    changed = true;
  }
  return { items: out, changed };
}

// What the list shows: only visible ones when asked, only names holding the
// search text (any case), visible ones first (the order otherwise kept).
export function shownItems(items: readonly PanelItem[], onlyEnabled: boolean, search: string): PanelItem[] {
  const q = search.trim().toLowerCase();
  const kept = items.filter((it) => (!onlyEnabled || it.visible) && (!q || it.name.toLowerCase().includes(q) || it.id.toLowerCase().includes(q)));
  return [...kept.filter((it) => it.visible), ...kept.filter((it) => !it.visible)];
}

// After a drop: the shown items in their new order first, then every other
// item in its current order.
export function reorder(items: readonly PanelItem[], shownIds: readonly string[]): PanelItem[] {
  const byId = new Map(items.map((it) => [it.id, it]));
  const first = shownIds.map((id) => byId.get(id)).filter((it): it is PanelItem => !!it);
  const seen = new Set(first.map((it) => it.id));
  return [...first, ...items.filter((it) => !seen.has(it.id))];
}

export function setVisible(items: readonly PanelItem[], id: string, visible: boolean): PanelItem[] {
  return items.map((it) => (it.id === id && !ALWAYS_VISIBLE.has(id) ? { ...it, visible } : it));
}

export function showAll(items: readonly PanelItem[]): PanelItem[] {
  return items.map((it) => (it.visible ? it : { ...it, visible: true }));
}

export function hideAll(items: readonly PanelItem[]): PanelItem[] {
  return items.map((it) => ({ ...it, visible: ALWAYS_VISIBLE.has(it.id) }));
}

// Reset: only Source of the optional fields visible, the special fields and
// then the available ones in order, no colours (aliases stay).
export function resetItems(available: readonly string[]): PanelItem[] {
  const order = [...SPECIAL_FIELDS.map((f) => f.id), ...available.filter((id) => !isSpecial(id))];
  return [...new Set(order)].map((id) => ({ id, name: displayName(id), visible: ALWAYS_VISIBLE.has(id) || id === '$_source', color: '' }));
}

export function setColor(items: readonly PanelItem[], id: string, color: string): PanelItem[] {
  return items.map((it) => (it.id === id ? { ...it, color } : it));
}

export function addAlias(aliases: Aliases, id: string, alias: string): Aliases | null {
  const name = alias.trim();
  if (!name) return null;
  const key = canonicalName(id);
  const list = aliases[key] ?? [];
  if (list.includes(name)) return null;
  return { ...aliases, [key]: [...list, name] };
}

export function removeAlias(aliases: Aliases, id: string, alias: string): Aliases {
  const key = canonicalName(id);
  const list = (aliases[key] ?? []).filter((a) => a !== alias);
  const out = { ...aliases };
  if (list.length > 0) out[key] = list;
  else delete out[key];
  return out;
}

// The field this one is an alias of, by its display name (null when none).
export function aliasOf(aliases: Aliases, id: string): string | null {
  for (const [canonical, list] of Object.entries(aliases)) {
    if (canonical !== canonicalName(id) && Array.isArray(list) && list.includes(id)) {
      return isSpecial(`$${canonical}`) ? displayName(`$${canonical}`) : canonical;
    }
  }
  return null;
}

export function settingsOf(items: readonly PanelItem[], aliases: Aliases): FieldSettings {
  return {
    visibleFields: items.filter((it) => it.visible && !ALWAYS_VISIBLE.has(it.id)).map((it) => it.id),
    fieldOrder: items.map((it) => it.id),
    fieldColors: items.filter((it) => it.color).map((it) => [it.id, it.color] as [string, string]),
    fieldAliases: aliases
  };
}

// A dotted name as a dimmed prefix and its last segment (a trailing "[*]"
// dropped).
export { splitFieldName } from '$lib/sidebar/fieldList';

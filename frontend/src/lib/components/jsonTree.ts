// The JSON tree's rules without the page: node paths, the field key and path a
// value click reports, JSON held inside text values, the paths "Expand all"
// opens, and the folding each entry keeps while its row is scrolled away.

// The root's path is empty; an object member is "parent.key" (just "key" at
// the top level); an array element is "parent[index]".
export const ROOT_PATH = '';

export function memberPath(parent: string, key: string): string {
  return parent === ROOT_PATH ? key : `${parent}.${key}`;
}

export function elementPath(parent: string, index: number): string {
  return `${parent}[${index}]`;
}

// The name a filter uses for a node: its path without the array indices and
// without a leading "."; "a.b[0].c" -> "a.b.c". Empty for the root.
export function fieldKeyOf(path: string): string {
  return path.replace(/\[\d+\]/g, '').replace(/^\./, '');
}

export function isContainer(value: unknown): value is Record<string, unknown> | unknown[] {
  return value !== null && typeof value === 'object';
}

// The members of an object or the elements of an array as [key, child, path].
export function children(value: unknown, path: string): [string, unknown, string][] {
  if (Array.isArray(value)) return value.map((child, i) => [String(i), child, elementPath(path, i)]);
  if (isContainer(value)) return Object.entries(value).map(([k, child]) => [k, child, memberPath(path, k)]);
  return [];
}

// The parsed value of a text that holds a JSON object or array ("{...}" or
// "[...]" once trimmed); null for any other text or one that does not parse.
export function jsonInText(value: unknown): Record<string, unknown> | unknown[] | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  const braces = t.startsWith('{') && t.endsWith('}');
  const brackets = t.startsWith('[') && t.endsWith(']');
  if (!braces && !brackets) return null;
  try {
    const parsed: unknown = JSON.parse(t);
    return isContainer(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

// What the tree draws for its input: a text is parsed first.
export type TreeInput = { ok: true; value: unknown } | { ok: false; error: string };

export function readTreeInput(input: unknown): TreeInput {
  if (typeof input !== 'string') return { ok: true, value: input };
  try {
    return { ok: true, value: JSON.parse(input) };
  } catch (error) {
    const message = error instanceof Error ? error.message : '';
    return { ok: false, error: message ? `Error parsing JSON: ${message}` : 'Invalid JSON' };
  }
}

// Every object and array path of the value, the root included: what
// "Expand all" unfolds. JSON inside text values stays as it is.
export function containerPaths(value: unknown, path = ROOT_PATH, into: Set<string> = new Set()): Set<string> {
  if (!isContainer(value)) return into;
  into.add(path);
  for (const [, child, childPath] of children(value, path)) containerPaths(child, childPath, into);
  return into;
}

// How a primitive value reads in the tree.
export function primitiveText(value: unknown): string {
  if (value === undefined) return 'undefined';
  if (value === null) return 'null';
  if (typeof value === 'string') return `"${value}"`;
  return String(value);
}

export function countLabel(value: unknown): string {
  const n = Array.isArray(value) ? value.length : isContainer(value) ? Object.keys(value).length : 0;
  if (Array.isArray(value)) return n === 1 ? '1 item' : `${n} items`;
  return n === 1 ? '1 key' : `${n} keys`;
}

// What a click on a value asks the page for: its value menu at the pointer.
export interface ValueMenuRequest {
  x: number;
  y: number;
  value: unknown;
  // the filter name (the path without indices), only for nodes with a key
  fieldKey?: string;
  // the node's full path, for "Display in header"
  fieldPath?: string;
  isJsonString: boolean;
  showingRaw: boolean;
  onToggleRaw?: () => void;
}

// One entry's folding: the unfolded paths and the JSON-in-text nodes shown
// as raw text.
export interface Folding {
  unfolded: ReadonlySet<string>;
  raw: ReadonlySet<string>;
}

export function rootOnly(): Folding {
  return { unfolded: new Set([ROOT_PATH]), raw: new Set() };
}

// The folding of every entry of one tab, kept outside the rows (they unmount
// when scrolled away) so an entry shows its folding again when it returns.
export class FoldingMemory {
  private readonly byEntry = new Map<string, Folding>();

  get(entryId: string): Folding | undefined {
    return this.byEntry.get(entryId);
  }

  set(entryId: string, folding: Folding): void {
    this.byEntry.set(entryId, folding);
  }

  get size(): number {
    return this.byEntry.size;
  }

  // Keeps only the entries still in the window; run with the views' periodic
  // clean-up, and only once the memory holds more than twice the window (at
  // least 100 entries), so a short burst of evictions costs nothing.
  prune(windowIds: Iterable<string>, windowLength: number): void {
    if (this.byEntry.size <= Math.max(2 * windowLength, 100)) return;
    const keep = new Set(windowIds);
    for (const id of [...this.byEntry.keys()]) if (!keep.has(id)) this.byEntry.delete(id);
  }
}

// One memory per tab state (or any owner object), gone with its owner.
const memories = new WeakMap<object, FoldingMemory>();

export function foldingMemoryFor(owner: object): FoldingMemory {
  let m = memories.get(owner);
  if (!m) memories.set(owner, (m = new FoldingMemory()));
  return m;
}

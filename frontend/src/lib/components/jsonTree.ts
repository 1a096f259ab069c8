// The JSON tree's rules without the page: node paths, the field key and path a
// value click reports, JSON held inside text values, the paths "Expand all"
// opens, and the folding each entry keeps while its row is scrolled away.

import { ownQuotes } from '$lib/jsonTokens';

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

// The members of an object or the elements of an array as [key, child,
// path]: the first `limit` of them.
export function children(value: unknown, path: string, limit = Infinity): [string, unknown, string][] {
  if (Array.isArray(value)) {
    const shown = value.length > limit ? value.slice(0, limit) : value;
    return shown.map((child, i) => [String(i), child, elementPath(path, i)]);
  }
  if (isContainer(value)) {
    const keys = Object.keys(value);
    const members = value as Record<string, unknown>;
    return (keys.length > limit ? keys.slice(0, limit) : keys).map((k) => [k, members[k], memberPath(path, k)]);
  }
  return [];
}

// How many members or elements a value has.
export function childCount(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  return isContainer(value) ? Object.keys(value).length : 0;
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

// The opening of a text cut to its first part, with the quote the tree adds.
export function cutText(text: string): string {
  return text.startsWith('"') ? `${text}…` : `"${text}…`;
}

// How a primitive value reads in the tree.
export function primitiveText(value: unknown): string {
  if (value === undefined) return 'undefined';
  if (value === null) return 'null';
  if (typeof value === 'string') return ownQuotes(value) ? value : `"${value}"`;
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

function isFolding(v: unknown): v is Folding {
  return !!v && typeof v === 'object' && (v as Folding).unfolded instanceof Set && (v as Folding).raw instanceof Set;
}

// An entry's folding in a tab's memory (kept outside the rows, which unmount
// when scrolled away, and pruned with the tab's other view memory); a new
// entry starts with only the root unfolded.
export function foldingOf(memory: Map<string, unknown>, entryId: string): Folding {
  const stored = memory.get(entryId);
  if (isFolding(stored)) return stored;
  const f = rootOnly();
  memory.set(entryId, f);
  return f;
}

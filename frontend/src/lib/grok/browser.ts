// What the "Grok Patterns" browser lists: every reference row, then the
// packs' named patterns whose names are not listed yet; filtered by
// category and search text and sorted like the completion list.

import type { GrokPatternPack } from '$lib/library/packs/packs';
import { categoryRank, compareNames, GROK_REFERENCE } from './reference';

export interface BrowserEntry {
  name: string;
  description: string;
  example: string;
  pattern: string;
  category: string;
  source: 'built-in' | 'library';
  packName?: string;
}

export function browserEntries(packs: readonly GrokPatternPack[]): BrowserEntry[] {
  const out: BrowserEntry[] = GROK_REFERENCE.map((r) => ({ ...r, source: 'built-in' as const }));
  const seen = new Set(out.map((e) => e.name));
  for (const pack of packs) {
    for (const p of pack.patterns ?? []) {
      if (seen.has(p.name)) continue;
      seen.add(p.name);
      out.push({ name: p.name, description: '', example: '', pattern: p.pattern, category: pack.category, source: 'library', packName: pack.name });
    }
  }
  return out;
}

// The categories present, in rank order (equal ranks by name).
export function browserCategories(entries: readonly BrowserEntry[]): string[] {
  return [...new Set(entries.map((e) => e.category))].sort((a, b) => categoryRank(a) - categoryRank(b) || compareNames(a, b));
}

export function filterEntries(entries: readonly BrowserEntry[], search: string, category: string): BrowserEntry[] {
  const needle = search.trim().toLowerCase();
  const kept = entries.filter((e) => {
    if (category && e.category !== category) return false;
    if (!needle) return true;
    return e.name.toLowerCase().includes(needle) || e.description.toLowerCase().includes(needle) || (e.packName ?? '').toLowerCase().includes(needle);
  });
  const starts = (e: BrowserEntry) => needle !== '' && e.name.toLowerCase().startsWith(needle);
  return kept.sort((a, b) => {
    const sa = starts(a);
    const sb = starts(b);
    if (sa !== sb) return sa ? -1 : 1;
    return categoryRank(a.category) - categoryRank(b.category) || compareNames(a.name, b.name);
  });
}

// Sorted entries grouped by category, in the order the categories occur.
export function groupEntries(entries: readonly BrowserEntry[]): { category: string; entries: BrowserEntry[] }[] {
  const groups: { category: string; entries: BrowserEntry[] }[] = [];
  const at = new Map<string, number>();
  for (const e of entries) {
    let g = at.get(e.category);
    if (g === undefined) {
      g = groups.length;
      at.set(e.category, g);
      groups.push({ category: e.category, entries: [] });
    }
    groups[g].entries.push(e);
  }
  return groups;
}

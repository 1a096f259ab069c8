// The suggestion source of a processor's grok pattern: typing "%" (or "%{")
// and the start of a name offers the reference names and the names of the
// user's grok packs, best matches first.

import type { CompletionContext, CompletionItem, SuggestionSource } from '$lib/components/completion';
import type { NamedPattern } from '$lib/library';
import { categoryRank, compareNames, GROK_REFERENCE, REFERENCE_NAMES, referenceText } from './reference';
import { listAllLibraryPatterns } from './library';

export const GROK_TRIGGER = /%\{?([A-Z0-9_]*)$/i;
export const LIBRARY_CATEGORY = 'Library';

export interface GrokSuggestion extends CompletionItem {
  rank: number;
}

function item(name: string, description: string | undefined, category: string): GrokSuggestion {
  return { value: name, label: name, description, category, rank: categoryRank(category) };
}

// The reference rows, then the library's names that are not reference names
// (each once).
export function allSuggestions(library: readonly NamedPattern[]): GrokSuggestion[] {
  const out = GROK_REFERENCE.map((r) => item(r.name, r.description, r.category));
  const seen = new Set(REFERENCE_NAMES);
  for (const p of library) {
    if (seen.has(p.name)) continue;
    seen.add(p.name);
    out.push(item(p.name, undefined, LIBRARY_CATEGORY));
  }
  return out;
}

// The names that start with or contain `prefix` (upper-cased by the caller),
// those that start with it first, then by category rank, then by name.
export function rankSuggestions(all: readonly GrokSuggestion[], prefix: string): GrokSuggestion[] {
  const keyed: { s: GrokSuggestion; starts: boolean }[] = [];
  for (const s of all) {
    const name = s.value.toUpperCase();
    if (prefix === '') keyed.push({ s, starts: true });
    else if (name.startsWith(prefix)) keyed.push({ s, starts: true });
    else if (name.includes(prefix)) keyed.push({ s, starts: false });
  }
  keyed.sort((a, b) => {
    if (a.starts !== b.starts) return a.starts ? -1 : 1;
    if (a.s.rank !== b.s.rank) return a.s.rank - b.s.rank;
    return compareNames(a.s.value, b.s.value);
  });
  return keyed.map((k) => k.s);
}

export class GrokSuggestionSource implements SuggestionSource<GrokSuggestion> {
  private all: Promise<GrokSuggestion[]> | null = null;

  constructor(private readonly fetchLibrary: () => Promise<NamedPattern[]> = listAllLibraryPatterns) {}

  // The library is asked once for the life of the source; a failure counts
  // as an empty library (and is kept too).
  private patterns(): Promise<GrokSuggestion[]> {
    this.all ??= this.fetchLibrary().then(
      (library) => allSuggestions(Array.isArray(library) ? library : []),
      (error) => {
        console.warn('Failed to fetch library patterns:', error);
        return allSuggestions([]);
      }
    );
    return this.all;
  }

  triggers(ctx: CompletionContext): boolean {
    return GROK_TRIGGER.test(ctx.before);
  }

  async suggestions(ctx: CompletionContext): Promise<GrokSuggestion[]> {
    const m = GROK_TRIGGER.exec(ctx.before);
    if (!m) return [];
    return rankSuggestions(await this.patterns(), m[1].toUpperCase());
  }

  insertion(item: GrokSuggestion): string {
    return referenceText(item.value);
  }

  // From the trigger's "%" to the caret.
  replacementStart(ctx: CompletionContext): number {
    const m = GROK_TRIGGER.exec(ctx.before);
    return m ? ctx.before.length - m[0].length : ctx.caret;
  }
}

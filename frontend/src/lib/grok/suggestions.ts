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
  return matching(inOrder(all), prefix);
}

// The suggestions by category rank, then by name.
function inOrder(all: readonly GrokSuggestion[]): GrokSuggestion[] {
  return [...all].sort((a, b) => (a.rank !== b.rank ? a.rank - b.rank : compareNames(a.value, b.value)));
}

// Of suggestions already in order, those that start with `prefix`, then
// those that contain it, each in that order: one pass per keystroke, no sort.
function matching(sorted: readonly GrokSuggestion[], prefix: string, upper: readonly string[] = sorted.map((s) => s.value.toUpperCase())): GrokSuggestion[] {
  if (prefix === '') return [...sorted];
  const starts: GrokSuggestion[] = [];
  const contains: GrokSuggestion[] = [];
  sorted.forEach((s, i) => {
    const name = upper[i];
    if (name.startsWith(prefix)) starts.push(s);
    else if (name.includes(prefix)) contains.push(s);
  });
  return starts.concat(contains);
}

export class GrokSuggestionSource implements SuggestionSource<GrokSuggestion> {
  // In order, with their names upper-cased.
  private all: Promise<{ sorted: GrokSuggestion[]; upper: string[] }> | null = null;

  constructor(private readonly fetchLibrary: () => Promise<NamedPattern[]> = listAllLibraryPatterns) {}

  // The library is asked once for the life of the source; a failure counts
  // as an empty library (and is kept too).
  private patterns(): Promise<{ sorted: GrokSuggestion[]; upper: string[] }> {
    const prepared = (library: readonly NamedPattern[]) => {
      const sorted = inOrder(allSuggestions(library));
      return { sorted, upper: sorted.map((s) => s.value.toUpperCase()) };
    };
    this.all ??= this.fetchLibrary().then(
      (library) => prepared(Array.isArray(library) ? library : []),
      (error) => {
        console.warn('Failed to fetch library patterns:', error);
        return prepared([]);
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
    const { sorted, upper } = await this.patterns();
    return matching(sorted, m[1].toUpperCase(), upper);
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

// The query bar's rules that do not need the screen: the query history, the
// saved queries, the examples, and the completions offered while typing.

import { formatCount } from '$lib/tabs/types';
import { notCountedText } from '$lib/sidebar/fieldList';

export const HISTORY_SIZE = 50;

// The history with `text` first (trimmed); an empty text changes nothing and
// an equal entry moves up instead of repeating.
export function addToHistory(history: readonly string[], text: string, size = HISTORY_SIZE): string[] {
  const t = text.trim();
  if (!t) return [...history];
  return [t, ...history.filter((h) => h !== t)].slice(0, size);
}

export interface SavedQuery {
  name: string;
  query: string;
}

// Saving under a name that exists replaces that entry's query where it is.
export function upsertSavedQuery(list: readonly SavedQuery[], name: string, query: string): SavedQuery[] {
  const at = list.findIndex((q) => q.name === name);
  if (at < 0) return [...list, { name, query }];
  return list.map((q, i) => (i === at ? { name, query } : q));
}

// A saved-query list as read from the settings record; anything else is empty.
export function readSavedQueries(value: unknown): SavedQuery[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (q): q is SavedQuery => !!q && typeof q === 'object' && typeof q.name === 'string' && typeof q.query === 'string'
  );
}

export const QUERY_EXAMPLES: { query: string; description: string }[] = [
  { query: 'level="error"', description: 'Entries whose level is error' },
  { query: 'user.name="John"', description: 'A nested field' },
  { query: 'status_code > 500', description: 'A numeric comparison' },
  { query: 'level="error" AND source="api"', description: 'Two conditions at once' },
  { query: '"connection refused"', description: 'Free text anywhere in the entry' }
];

export const QUERY_TOOLTIP =
  'Enter to search, Shift+Enter for new line. Syntax: field=value, AND/OR/NOT, wildcards (*), ranges (>)';

// ---- completion ---------------------------------------------------------------

export type SuggestionCategory = 'Fields' | 'Operators' | 'Values' | 'Connectors';

export interface Suggestion {
  value: string;
  label: string;
  description: string;
  category: SuggestionCategory;
}

export interface CompletionContext {
  before: string; // text before the caret
  after: string; // text after the caret
}

export type Situation =
  | { kind: 'connector'; typed: string; start: number }
  | { kind: 'field'; typed: string; start: number }
  | { kind: 'value'; field: string; typed: string; start: number; operator?: string }
  | { kind: 'operator'; field: string; typed: string; start: number };

export const OPERATORS: [string, string][] = [
  ['=', 'Equals (exact match)'],
  ['!=', 'Not equals'],
  ['>', 'Greater than'],
  ['<', 'Less than'],
  ['>=', 'Greater than or equal'],
  ['<=', 'Less than or equal'],
  [':', 'Contains (substring match)'],
  ['=~', 'Regex match']
];
const VALUE_OPERATORS = new Set(OPERATORS.map(([op]) => op));

const CONNECTORS: [string, string][] = [
  ['AND', 'Both conditions must match'],
  ['OR', 'Either condition matches'],
  ['NOT', 'Negate the following condition']
];

const PATH = String.raw`\w+(?:\.\w+)*`;
const OPS = String.raw`[=!<>:~]+`;
// A complete comparison, then blanks: a connector comes next.
const AFTER_COMPARISON = new RegExp(String.raw`${PATH}\s*${OPS}\s*(?:"[^"]*"|[\w.-]+)\s*$`);
const PARTIAL_CONNECTOR = /\s(and|or|not|an|no|a|o|n)$/i;
const AFTER_CONNECTOR = /(?:^|\s)(?:and|or|not)\s+$/i;
const VALUE = new RegExp(String.raw`(${PATH})\s*(${OPS})\s*("?)([^"]*)$`);
const OPERATOR = new RegExp(String.raw`(${PATH})\s*(${OPS})$`);
const TRAILING_PATH = new RegExp(String.raw`(${PATH})$`);
const TRAILING_PATH_SPACED = new RegExp(String.raw`(${PATH})\s+$`);
const NUMBER_WORD = /^\d+(?:\.\d+)*$/;

// Where the last double quote that opens a quoted text stands (a
// backslash-quote does not count), or -1 when every quote is closed.
export function openQuoteAt(before: string): number {
  let open = -1;
  for (let i = 0; i < before.length; i++) {
    const c = before[i];
    if (c === '\\' && open >= 0 && before[i + 1] === '"') {
      i++;
      continue;
    }
    if (c === '"') open = open >= 0 ? -1 : i;
  }
  return open;
}

const VALUE_BEFORE_QUOTE = new RegExp(String.raw`(${PATH})\s*(${OPS})\s*$`);

// What the caret stands after; null when nothing should be offered (inside
// a quoted text that is not a value being typed, or a blank text).
export function classify(ctx: CompletionContext, fields: ReadonlySet<string>): Situation | null {
  const { before } = ctx;
  const full = before + ctx.after;
  if (!full.trim()) return null;
  const caret = before.length;
  const quote = openQuoteAt(before);
  if (quote >= 0) {
    // Inside a quote: only the value of a comparison, from its opening quote.
    const head = VALUE_BEFORE_QUOTE.exec(before.slice(0, quote));
    if (head && VALUE_OPERATORS.has(head[2])) {
      return { kind: 'value', field: head[1], typed: before.slice(quote + 1).replace(/\\"/g, '"'), start: quote };
    }
    return null;
  }

  if (/\s$/.test(before) && AFTER_COMPARISON.test(before.trimEnd())) return { kind: 'connector', typed: '', start: caret };
  const partial = PARTIAL_CONNECTOR.exec(before);
  if (partial) {
    const typed = partial[1];
    const beforeWord = before.slice(0, before.length - typed.length).trimEnd();
    // "level=" then " a" is a value, not a connector: only after a finished
    // comparison or a bare word is a connector meant.
    if (AFTER_COMPARISON.test(beforeWord) || !/[=!<>:~]$/.test(beforeWord)) {
      return { kind: 'connector', typed: typed.toUpperCase(), start: caret - typed.length };
    }
  }
  if (AFTER_CONNECTOR.test(before)) return { kind: 'field', typed: '', start: caret };
  const value = VALUE.exec(before);
  if (value && VALUE_OPERATORS.has(value[2])) {
    return { kind: 'value', field: value[1], typed: value[4], start: caret - value[4].length - value[3].length, operator: value[2] };
  }
  const op = OPERATOR.exec(before);
  if (op) return { kind: 'operator', field: op[1], typed: op[2], start: caret - op[2].length };
  const spaced = TRAILING_PATH_SPACED.exec(before);
  if (spaced && fields.has(spaced[1]) && !NUMBER_WORD.test(spaced[1])) return { kind: 'operator', field: spaced[1], typed: '', start: caret };
  const path = TRAILING_PATH.exec(before);
  // A number or an address (`500`, `10.0.50.188`) is a word searched for,
  // not a field path.
  if (path && NUMBER_WORD.test(path[1])) return null;
  if (path && fields.has(path[1])) return { kind: 'operator', field: path[1], typed: '', start: caret };
  const typed = path ? path[1] : '';
  // Nothing typed right after other text (`"line 3"|`, `x)|`) starts no
  // term: offering every field there would let Enter put one into a query
  // the user meant to run as it is.
  if (!typed && before.length > 0 && !/[\s(]$/.test(before)) return null;
  return { kind: 'field', typed, start: caret - typed.length };
}

export const MAX_SUGGESTIONS = 20;

// The suggestions for a situation, from the tab's field aggregation
// (field → value → count).
export function suggest(situation: Situation, aggregation: ReadonlyMap<string, ReadonlyMap<string, number>>): Suggestion[] {
  switch (situation.kind) {
    case 'field': {
      const typed = situation.typed.toLowerCase();
      return [...aggregation.entries()]
        .filter(([name]) => name.toLowerCase().includes(typed))
        .sort(([a], [b]) => {
          const pa = a.toLowerCase().startsWith(typed) ? 0 : 1;
          const pb = b.toLowerCase().startsWith(typed) ? 0 : 1;
          return pa - pb || (a < b ? -1 : a > b ? 1 : 0);
        })
        .map(([name, values]) => ({
          value: name,
          label: name,
          description: values.size === 0 ? notCountedText(name).label : `${formatCount(values.size)} unique ${values.size === 1 ? 'value' : 'values'}`,
          category: 'Fields' as const
        }));
    }
    case 'operator':
      return OPERATORS.filter(([op]) => op.startsWith(situation.typed)).map(([op, description]) => ({
        value: op,
        label: op,
        description,
        category: 'Operators' as const
      }));
    case 'value': {
      const values = aggregation.get(situation.field);
      if (!values) return [];
      const typed = situation.typed.toLowerCase();
      return [...values.entries()]
        .filter(([v]) => v.toLowerCase().includes(typed))
        .sort((a, b) => b[1] - a[1])
        .map(([v, count]) => ({ value: v, label: v, description: `${formatCount(count)} ${count === 1 ? 'occurrence' : 'occurrences'}`, category: 'Values' as const }));
    }
    case 'connector':
      return CONNECTORS.filter(([c]) => c.startsWith(situation.typed)).map(([c, description]) => ({
        value: c,
        label: c,
        description,
        category: 'Connectors' as const
      }));
  }
}

const COMPARISONS = new Set(['>', '<', '>=', '<=']);
const PLAIN_NUMBER = /^-?\d+(?:\.\d+)?$/;

// The text a suggestion puts in: a value quoted (its quotes escaped), but a
// number after a comparison bare; a connector with one blank on each side.
export function insertionFor(situation: Situation, s: Suggestion): string {
  if (s.category === 'Values') {
    if (situation.kind === 'value' && situation.operator && COMPARISONS.has(situation.operator) && PLAIN_NUMBER.test(s.value)) return s.value;
    return `"${s.value.replace(/"/g, '\\"')}"`;
  }
  if (s.category === 'Connectors') return ` ${s.value} `;
  return s.value;
}

// Where the replaced text starts: a connector also takes the blanks before it.
export function replacementStartFor(before: string, situation: Situation, s: Suggestion): number {
  if (s.category !== 'Connectors') return situation.start;
  let start = situation.start;
  while (start > 0 && /\s/.test(before[start - 1])) start--;
  return start;
}

// The text after choosing a suggestion and where the caret goes.
export function applySuggestion(
  ctx: CompletionContext,
  situation: Situation,
  s: Suggestion
): { text: string; caret: number } {
  const start = replacementStartFor(ctx.before, situation, s);
  const insert = insertionFor(situation, s);
  const head = ctx.before.slice(0, start);
  return { text: head + insert + ctx.after, caret: head.length + insert.length };
}

// The query bar's completions as a pure function of the text, the caret
// and the tab's aggregation: the suggestions and where the replaced text
// starts (null when nothing is offered).
export function querySuggestions(
  text: string,
  caret: number,
  aggregation: ReadonlyMap<string, ReadonlyMap<string, number>>
): { suggestions: Suggestion[]; situation: Situation } | null {
  const ctx = { before: text.slice(0, caret), after: text.slice(caret) };
  const situation = classify(ctx, new Set(aggregation.keys()));
  if (!situation) return null;
  return { suggestions: suggest(situation, aggregation).slice(0, MAX_SUGGESTIONS), situation };
}

// The query bar's source for the completion pop-up, over the shown tab's
// aggregation as it is when asked.
export class QuerySuggestionProvider {
  constructor(private readonly aggregation: () => ReadonlyMap<string, ReadonlyMap<string, number>>) {}

  private situation(ctx: { before: string; after: string }): Situation | null {
    return classify(ctx, new Set(this.aggregation().keys()));
  }

  triggers(ctx: { before: string; after: string }): boolean {
    return this.situation(ctx) !== null;
  }

  suggestions(ctx: { before: string; after: string }): Suggestion[] {
    const s = this.situation(ctx);
    return s ? suggest(s, this.aggregation()) : [];
  }

  insertion(item: Suggestion, ctx: { before: string; after: string }): string {
    const s = this.situation(ctx);
    return s ? insertionFor(s, item) : item.value;
  }

  replacementStart(ctx: { before: string; after: string }, item: Suggestion): number {
    const s = this.situation(ctx);
    return s ? replacementStartFor(ctx.before, s, item) : ctx.before.length;
  }
}

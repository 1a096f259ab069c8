// The query bar's rules that do not need the screen: the query history, the
// saved queries, the examples, and the completions offered while typing.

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
  | { kind: 'value'; field: string; typed: string; start: number }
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

// What the caret stands after; null when nothing should be offered (inside a
// quoted value, or a blank text).
export function classify(ctx: CompletionContext, fields: ReadonlySet<string>): Situation | null {
  const { before } = ctx;
  const full = before + ctx.after;
  if (!full.trim()) return null;
  if (((before.match(/"/g) ?? []).length & 1) === 1) return null;
  const caret = before.length;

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
    return { kind: 'value', field: value[1], typed: value[4], start: caret - value[4].length - value[3].length };
  }
  const op = OPERATOR.exec(before);
  if (op) return { kind: 'operator', field: op[1], typed: op[2], start: caret - op[2].length };
  const spaced = TRAILING_PATH_SPACED.exec(before);
  if (spaced && fields.has(spaced[1])) return { kind: 'operator', field: spaced[1], typed: '', start: caret };
  const path = TRAILING_PATH.exec(before);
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
        .map(([name, values]) => ({ value: name, label: name, description: `${values.size} unique values`, category: 'Fields' as const }));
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
        .map(([v, count]) => ({ value: v, label: v, description: `${count} occurrences`, category: 'Values' as const }));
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

// The text after choosing a suggestion and where the caret goes.
export function applySuggestion(
  ctx: CompletionContext,
  situation: Situation,
  s: Suggestion
): { text: string; caret: number } {
  let insert = s.value;
  if (s.category === 'Values' && !insert.startsWith('"')) insert = `"${insert}"`;
  if (s.category === 'Connectors') insert = ` ${insert} `;
  let head = ctx.before.slice(0, situation.start);
  // One blank on each side of a connector, not two.
  if (s.category === 'Connectors' && head.endsWith(' ')) head = head.replace(/\s+$/, '');
  return { text: head + insert + ctx.after, caret: head.length + insert.length };
}

// Display texts of the shortcuts the bar names in its tooltips (the keys on
// this platform until shortcuts can be changed).
export const SHORTCUT_TEXT: Record<string, string> = {
  'actions.saveQuery': 'Ctrl+S',
  'actions.openSavedQueries': 'Ctrl+O',
  'actions.openHistory': 'Ctrl+H',
  'actions.clear': 'Ctrl+K',
  'view.autoScroll': 'Ctrl+Shift+S'
};

// Field filters live in the query text. These pure functions read the
// filters out of a query (include and exclude maps) and write them back into
// it, leaving the user's other parts in place, in order, before them.
//
//   include f = "v"           f="v"
//   include several           (f="a" OR f="b")
//   exclude                   NOT f="v"
//
// `!=` would be wrong for an exclude: it is false where the field is
// absent, so it would also hide every entry without the field and every
// plain line. A value is written as the entries hold it: the aggregation
// counts the number 500 and the text "500" alike under "500", while a
// quoted value matches only text and a bare one only the number. So a value
// with a bare form (a number, true or false) is written bare when the
// entries hold it as a number or boolean, quoted when they hold it as text,
// and in both forms, (status="500" OR status=500), only when they hold it
// both ways or none is known to hold it (so the filter keeps exactly the
// entries the count stands for). The forms come from the tab's store (see
// FieldFilterController), or from the entries the page holds.

export type FilterMap = Map<string, Set<string>>;

export interface Filters {
  include: FilterMap;
  exclude: FilterMap;
}

// A field path as the query grammar reads one: a name, then ".name", "[n]"
// or "[*]" segments.
const PATH = String.raw`[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*|\[(?:\d+|\*)\])*`;
const PATH_RE = new RegExp(`^${PATH}$`);
// A quoted string: backslash-quote stays inside, any other character too;
// a backslash before a quote always pairs with it, as the grammar reads it.
const QUOTED = String.raw`"(?:\\"|\\(?!")|[^"\\])*"`;
const NUMBER = String.raw`-?\d+(?:\.\d+)?`;
const LITERAL = String.raw`(?:${QUOTED}|${NUMBER}|true|false)`;
const CLAUSE = new RegExp(String.raw`^(NOT\s+)?(${PATH})\s*(!=|=)\s*(${LITERAL})$`);

// A number as the program writes one (no leading zeros, no trailing zeros in
// the fraction), so that its bare form matches the same JSON numbers the
// aggregation counted under this text.
const CANONICAL_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d*[1-9])?$/;

export function isFieldPath(field: string): boolean {
  return PATH_RE.test(field);
}

// Whether the value has a bare literal form besides the quoted one.
export function hasLiteralForm(value: string): boolean {
  return value === 'true' || value === 'false' || CANONICAL_NUMBER.test(value);
}

// Why a filter on this field and value cannot be written, or null when it
// can: the field must be a grammar path, and a quoted value cannot end in a
// backslash (it would escape the closing quote).
export function filterRefusal(field: string, value: string): string | null {
  if (!isFieldPath(field)) return 'field';
  if (value.endsWith('\\')) return 'value';
  return null;
}

export function quote(value: string): string {
  return `"${value.replace(/"/g, '\\"')}"`;
}

export function unquote(literal: string): string {
  return literal.slice(1, -1).replace(/\\"/g, '"');
}

function literalText(literal: string): string {
  return literal.startsWith('"') ? unquote(literal) : literal;
}

// Splits at a word between blanks (AND or OR, upper case as the grammar
// reads them), never inside a quoted string or parentheses.
function splitTopLevel(text: string, word: 'AND' | 'OR'): string[] {
  const parts: string[] = [];
  let depth = 0;
  let inQuote = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inQuote) {
      if (c === '\\' && text[i + 1] === '"') i++;
      else if (c === '"') inQuote = false;
      continue;
    }
    if (c === '"') inQuote = true;
    else if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (depth === 0 && /\s/.test(c)) {
      const after = i + 1;
      if (text.startsWith(word, after) && /\s/.test(text[after + word.length] ?? '')) {
        parts.push(text.slice(start, i));
        i = after + word.length;
        start = i + 1;
      }
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter((p) => p !== '');
}

// The parts of a query joined by AND at the top level.
export function splitAnd(text: string): string[] {
  return splitTopLevel(text, 'AND');
}

function hasTopLevelOr(part: string): boolean {
  return splitTopLevel(part, 'OR').length > 1;
}

// The parts a query is read in. OR binds loosest, so a query with an OR at
// its top level is one part as a whole: `a OR b AND f="x"` is `a OR (b AND
// f="x")`, and its clause filters only one branch.
function queryParts(text: string): string[] {
  if (hasTopLevelOr(text)) {
    const whole = text.trim();
    return whole ? [whole] : [];
  }
  return splitAnd(text);
}

// Whether the text is one parenthesised group (the outer pair matches).
function wrapped(part: string): boolean {
  if (!part.startsWith('(') || !part.endsWith(')')) return false;
  let depth = 0;
  let inQuote = false;
  for (let i = 0; i < part.length; i++) {
    const c = part[i];
    if (inQuote) {
      if (c === '\\' && part[i + 1] === '"') i++;
      else if (c === '"') inQuote = false;
      continue;
    }
    if (c === '"') inQuote = true;
    else if (c === '(') depth++;
    else if (c === ')') {
      depth--;
      if (depth === 0 && i < part.length - 1) return false;
    }
  }
  return depth === 0;
}

type Clause = { field: string; value: string; exclude: boolean };

// One comparison that is a filter: an include (=), an exclude (NOT … = or
// !=); null for anything else.
function readClause(part: string): Clause | null {
  const m = CLAUSE.exec(part.trim());
  if (!m) return null;
  const negated = Boolean(m[1]);
  const op = m[3];
  if (negated && op === '!=') return null;
  return { field: m[2], value: literalText(m[4]), exclude: negated || op === '!=' };
}

// A filter part: one clause, or a parenthesised OR of "=" clauses of one
// field (what the rewrite writes for several values and for literals).
function readFilterPart(part: string): Clause[] | null {
  const one = readClause(part);
  if (one) return [one];
  if (!wrapped(part)) return null;
  const inner = part.slice(1, -1).trim();
  const alternatives = splitTopLevel(inner, 'OR');
  if (alternatives.length === 0) return null;
  const clauses: Clause[] = [];
  for (const alt of alternatives) {
    const c = readClause(alt);
    if (!c || c.exclude) return null;
    if (clauses.length > 0 && c.field !== clauses[0].field) return null;
    clauses.push(c);
  }
  return clauses;
}

function add(map: FilterMap, field: string, value: string): void {
  const set = map.get(field);
  if (set) set.add(value);
  else map.set(field, new Set([value]));
}

// The include and exclude maps a query text holds.
export function parseFilters(text: string): Filters {
  const include: FilterMap = new Map();
  const exclude: FilterMap = new Map();
  for (const part of queryParts(text)) {
    const clauses = readFilterPart(part);
    if (!clauses) continue;
    for (const c of clauses) add(c.exclude ? exclude : include, c.field, c.value);
  }
  return { include, exclude };
}

// How the entries hold a value of a field: as text ("text"), as a number
// or a boolean written as the value ("literal").
export type HeldForm = 'text' | 'literal';
export type HeldForms = (field: string, value: string) => ReadonlySet<HeldForm>;

// Entries looked at for the forms of one value, at most.
const FORMS_SCAN = 50_000;

function entryFields(item: unknown): unknown {
  if (!item || typeof item !== 'object') return null;
  const e = item as { Json?: { value?: unknown }; Structured?: { fields?: unknown } };
  if (e.Json && typeof e.Json === 'object') return e.Json.value;
  if (e.Structured && typeof e.Structured === 'object') return e.Structured.fields;
  return null;
}

// The scalars at an aggregation path ("a.b", "list[*]", "list[*].name") of
// an entry's fields, as the aggregation counts them.
function scalarsAt(fields: unknown, path: string, out: unknown[]): void {
  const direct = fields && typeof fields === 'object' && !Array.isArray(fields) ? (fields as Record<string, unknown>)[path] : undefined;
  if (direct !== undefined && (direct === null || typeof direct !== 'object')) {
    out.push(direct);
    return;
  }
  let at: unknown[] = [fields];
  for (const segment of path.split('.')) {
    const many = segment.endsWith('[*]');
    const key = many ? segment.slice(0, -3) : segment;
    const next: unknown[] = [];
    for (const v of at) {
      if (!v || typeof v !== 'object' || Array.isArray(v) || !Object.prototype.hasOwnProperty.call(v, key)) continue;
      const child = (v as Record<string, unknown>)[key];
      if (many) {
        if (Array.isArray(child)) next.push(...child);
      } else next.push(child);
    }
    at = next;
    if (at.length === 0) return;
  }
  for (const v of at) if (v === null || typeof v !== 'object') out.push(v);
}

// The forms in which `entries` hold `value` at `field` (markers and plain
// lines hold none).
export function heldForms(entries: Iterable<unknown>, field: string, value: string): Set<HeldForm> {
  const forms = new Set<HeldForm>();
  if (!hasLiteralForm(value)) return forms;
  const found: unknown[] = [];
  let seen = 0;
  for (const item of entries) {
    if (++seen > FORMS_SCAN || forms.size === 2) break;
    const fields = entryFields(item);
    if (!fields) continue;
    found.length = 0;
    scalarsAt(fields, field, found);
    for (const v of found) {
      if (typeof v === 'string') {
        if (v === value) forms.add('text');
      } else if ((typeof v === 'number' || typeof v === 'boolean') && JSON.stringify(v) === value) forms.add('literal');
    }
  }
  return forms;
}

// The literals a value is written as: quoted, bare, or both.
function literals(field: string, value: string, formsOf?: HeldForms): string[] {
  if (!hasLiteralForm(value)) return [quote(value)];
  const forms = formsOf?.(field, value);
  const text = forms?.has('text') ?? false;
  const literal = forms?.has('literal') ?? false;
  if (text && !literal) return [quote(value)];
  if (literal && !text) return [value];
  return [quote(value), value];
}

function includePart(field: string, values: Iterable<string>, formsOf?: HeldForms): string | null {
  const forms: string[] = [];
  for (const v of values) for (const l of literals(field, v, formsOf)) forms.push(`${field}=${l}`);
  if (forms.length === 0) return null;
  return forms.length === 1 ? forms[0] : `(${forms.join(' OR ')})`;
}

function excludeParts(field: string, value: string, formsOf?: HeldForms): string[] {
  return literals(field, value, formsOf).map((l) => `NOT ${field}=${l}`);
}

// The query with its filter parts replaced by the maps: the user's other
// parts first, in order (one holding a top-level OR in parentheses, so the
// filters apply to all of it), then the includes, then the excludes, each
// value in the forms `formsOf` says the entries hold it in (both forms of a
// number or a boolean without it).
export function rewriteQuery(text: string, include: FilterMap, exclude: FilterMap, formsOf?: HeldForms): string {
  const kept: string[] = [];
  for (const part of queryParts(text)) {
    if (readFilterPart(part)) continue;
    kept.push(hasTopLevelOr(part) && !wrapped(part) ? `(${part})` : part);
  }
  const filters: string[] = [];
  for (const [field, values] of include) {
    const p = includePart(field, values, formsOf);
    if (p) filters.push(p);
  }
  for (const [field, values] of exclude) for (const v of values) filters.push(...excludeParts(field, v, formsOf));
  return [...kept, ...filters].join(' AND ');
}

// The sidebar's "Parsed Fields": which aggregated fields are listed, in
// which order, which go to "Single Values", and how a dotted name is drawn.

// One field as the list draws it. Its values are read from the aggregation
// only while it is unfolded; an item whose figures did not change is the
// same object as before, so a new aggregation redraws only what changed.
export interface FieldItem {
  readonly name: string;
  // 0 for a field the aggregation lists without values (notCountedText
  // says why).
  readonly distinct: number;
  readonly favorite: boolean;
  // Included and excluded values of the field.
  readonly filtered: number;
}

export interface FieldLists {
  multi: FieldItem[];
  single: FieldItem[];
  hidden: string[];
}

type Aggregation = ReadonlyMap<string, ReadonlyMap<string, number>>;
type Filters = ReadonlyMap<string, ReadonlySet<string>>;

export function filteredCount(name: string, include: Filters, exclude: Filters): number {
  return (include.get(name)?.size ?? 0) + (exclude.get(name)?.size ?? 0);
}

// Every aggregated field that is not hidden, by distinct values (most
// first, those whose values were not counted last), then stably: filtered
// fields, favourites, the rest. A field with one value that is neither a
// favourite nor filtered goes to the single values.
export function fieldLists(
  aggregation: Aggregation,
  hiddenFields: ReadonlySet<string>,
  favorites: ReadonlySet<string>,
  include: Filters,
  exclude: Filters,
  previous?: ReadonlyMap<string, FieldItem>
): FieldLists & { byName: Map<string, FieldItem> } {
  const items: FieldItem[] = [];
  const byName = new Map<string, FieldItem>();
  for (const [name, counts] of aggregation) {
    if (hiddenFields.has(name)) continue;
    const distinct = counts.size;
    const favorite = favorites.has(name);
    const filtered = filteredCount(name, include, exclude);
    const old = previous?.get(name);
    const item = old && old.distinct === distinct && old.favorite === favorite && old.filtered === filtered ? old : { name, distinct, favorite, filtered };
    items.push(item);
    byName.set(name, item);
  }
  items.sort((a, b) => b.distinct - a.distinct);
  const rank = (f: FieldItem) => (f.filtered > 0 ? 0 : f.favorite ? 1 : 2);
  const ordered = items.map((f, i) => ({ f, i })).sort((a, b) => rank(a.f) - rank(b.f) || a.i - b.i).map((x) => x.f);
  const multi: FieldItem[] = [];
  const single: FieldItem[] = [];
  for (const f of ordered) {
    if (f.distinct === 1 && !f.favorite && f.filtered === 0) single.push(f);
    else multi.push(f);
  }
  return { multi, single, hidden: [...hiddenFields], byName };
}

// A field's values, most frequent first.
export function sortedValues(counts: ReadonlyMap<string, number>): [string, number][] {
  return [...counts].sort((a, b) => b[1] - a[1]);
}

// The one value of a single-value field.
export function onlyValue(counts: ReadonlyMap<string, number>): string {
  for (const [v] of counts) return v;
  return '';
}

// A dotted or indexed name as a dimmed prefix (up to and including the last
// ".") and its last segment; `dropStar` takes a trailing "[*]" off the
// segment.
export function splitFieldName(name: string, dropStar = false): { prefix: string; last: string } {
  if (!name.includes('.') && !name.includes('[')) return { prefix: '', last: name };
  const dot = name.lastIndexOf('.');
  const prefix = dot >= 0 ? name.slice(0, dot + 1) : '';
  let last = dot >= 0 ? name.slice(dot + 1) : name;
  if (dropStar && last.endsWith('[*]') && last.length > 3) last = last.slice(0, -3);
  return { prefix, last };
}

// Whether the aggregation lists the field without values.
export function notCounted(item: FieldItem): boolean {
  return item.distinct === 0;
}

// The top-level fields the aggregation never counts: the message field the
// page asks it for, and "msg".
const MESSAGE_FIELDS = new Set(['message', 'msg']);

// What a field listed without values says instead of its count, and why
// (its tooltip). The aggregation leaves out the values of the message
// fields, and of any field with more distinct values than it keeps (more
// than 100, or more than half as many as the entries it counted): that is
// all the sidebar knows of them, not that every value differs.
export function notCountedText(field: string): { label: string; tip: string } {
  return MESSAGE_FIELDS.has(field)
    ? { label: 'not counted', tip: 'The message texts are not counted' }
    : { label: 'too many to count', tip: 'More than 100 distinct values, or more than half as many as there are entries: the values are not counted' };
}

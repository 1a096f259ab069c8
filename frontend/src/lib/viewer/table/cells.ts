// What a field column's cell shows for one entry.

const SEGMENT = /^([^[\]]*)((?:\[(?:\d+|\*)\])*)$/;
const INDEX = /\[(\d+|\*)\]/g;

// The value at a nested path such as "user.id", "items[0].sku" or
// "items[*].sku" ("[*]" takes the first element); undefined when absent.
export function valueAtPath(fields: unknown, path: string): unknown {
  let at: unknown = fields;
  for (const segment of path.split('.')) {
    const m = SEGMENT.exec(segment);
    if (!m) return undefined;
    if (m[1] !== '') {
      if (!at || typeof at !== 'object' || Array.isArray(at) || !Object.hasOwn(at, m[1])) return undefined;
      at = (at as Record<string, unknown>)[m[1]];
    }
    for (const [, index] of m[2].matchAll(INDEX)) {
      if (!Array.isArray(at)) return undefined;
      const i = index === '*' ? 0 : Number(index);
      if (i >= at.length) return undefined;
      at = at[i];
    }
  }
  return at;
}

function isNested(name: string): boolean {
  return name.includes('.') || name.includes('[');
}

// A field column's text: the entry's preview of the field when it has one;
// else the value at that path (a nested path for names with "." or "[", else
// the top-level key), a text as it is and anything else as its JSON text;
// else empty.
export function fieldCellText(fields: unknown, id: string, previews?: ReadonlyMap<string, string> | Record<string, string>): string {
  const preview = previews instanceof Map ? previews.get(id) : (previews as Record<string, string> | undefined)?.[id];
  if (typeof preview === 'string' && preview !== '') return preview;
  if (!fields || typeof fields !== 'object') return '';
  let value: unknown;
  if (isNested(id)) value = valueAtPath(fields, id);
  else if (Object.hasOwn(fields, id)) value = (fields as Record<string, unknown>)[id];
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  return JSON.stringify(value) ?? '';
}

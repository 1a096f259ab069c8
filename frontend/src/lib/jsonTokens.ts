// Splits the lines of indented JSON text into coloured tokens.

export type JsonTokenKind = 'key' | 'string' | 'number' | 'boolean' | 'null' | 'punctuation';

export interface JsonToken {
  kind: JsonTokenKind;
  text: string;
}

export interface JsonLine {
  indent: number;
  tokens: JsonToken[];
}

const NUMBER_START = /[-0-9]/;
const NUMBER_PART = /[-+.eE0-9]/;

// The end (exclusive) of the string that starts at `start` (a quote): the next
// quote that no backslash escapes; the line's end when there is none.
function stringEnd(line: string, start: number): number {
  let i = start + 1;
  while (i < line.length) {
    const c = line[i];
    if (c === '\\') i += 2;
    else if (c === '"') return i + 1;
    else i++;
  }
  return line.length;
}

// A text that already stands between double quotes (a value captured with
// its quotes, such as a user agent) is its own quoted form: quoting it again
// would read as two empty texts around it.
export function ownQuotes(text: string): boolean {
  return text.length >= 2 && text.startsWith('"') && text.endsWith('"');
}

// How a string value of the JSON text reads: a text in its own quotes as
// itself (`"Mozilla/5.0"`, not `"\"Mozilla/5.0\""`), unless it holds a
// control character, which only its escape shows on one line.
function stringShown(token: string): string {
  if (!token.startsWith('"\\"')) return token;
  try {
    const value: unknown = JSON.parse(token);
    // eslint-disable-next-line no-control-regex
    if (typeof value === 'string' && ownQuotes(value) && !/[\u0000-\u001f\u007f]/.test(value)) return value;
  } catch {
    // (a string cut at the line's end: shown as it stands)
  }
  return token;
}

export function tokenizeJsonLine(line: string): JsonLine {
  let i = 0;
  while (i < line.length && line[i] === ' ') i++;
  const indent = i;
  const tokens: JsonToken[] = [];
  while (i < line.length) {
    const c = line[i];
    if (c === ' ') {
      let j = i;
      while (j < line.length && line[j] === ' ') j++;
      tokens.push({ kind: 'punctuation', text: line.slice(i, j) });
      i = j;
    } else if (c === '"') {
      const end = stringEnd(line, i);
      let j = end;
      while (j < line.length && line[j] === ' ') j++;
      const key = line[j] === ':';
      tokens.push({ kind: key ? 'key' : 'string', text: key ? line.slice(i, end) : stringShown(line.slice(i, end)) });
      i = end;
    } else if (NUMBER_START.test(c)) {
      let j = i + 1;
      while (j < line.length && NUMBER_PART.test(line[j])) j++;
      tokens.push({ kind: 'number', text: line.slice(i, j) });
      i = j;
    } else if (line.startsWith('true', i) || line.startsWith('false', i)) {
      const word = line.startsWith('true', i) ? 'true' : 'false';
      tokens.push({ kind: 'boolean', text: word });
      i += word.length;
    } else if (line.startsWith('null', i)) {
      tokens.push({ kind: 'null', text: 'null' });
      i += 4;
    } else {
      tokens.push({ kind: 'punctuation', text: c });
      i++;
    }
  }
  return { indent, tokens };
}

// The value as indented JSON text; `undefined` (which JSON cannot hold) as null.
export function jsonText(data: unknown, indent = 2): string {
  return JSON.stringify(data === undefined ? null : data, null, indent) ?? 'null';
}

export function tokenizeJson(data: unknown, indent = 2): JsonLine[] {
  return jsonText(data, indent).split('\n').map(tokenizeJsonLine);
}

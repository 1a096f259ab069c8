// Lines and blanks as the back end sees them: Unicode White_Space (the fixed
// set the back end trims with), not JavaScript's `trim`, which also strips
// U+FEFF; lines end at a line feed, a carriage return before it belonging to
// the terminator.

export function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x85) return false;
  switch (code) {
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200a;
  }
}

// Every White_Space character is in the Basic Multilingual Plane, so one
// UTF-16 unit is one character here.
export function trimStart(text: string): string {
  let i = 0;
  while (i < text.length && isWhiteSpace(text.charCodeAt(i))) i++;
  return i === 0 ? text : text.slice(i);
}

export function trimEnd(text: string): string {
  let end = text.length;
  while (end > 0 && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return end === text.length ? text : text.slice(0, end);
}

export function trim(text: string): string {
  return trimStart(trimEnd(text));
}

export function isBlank(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isWhiteSpace(text.charCodeAt(i))) return false;
  return true;
}

export function startsWithWhiteSpace(text: string): boolean {
  return text.length > 0 && isWhiteSpace(text.charCodeAt(0));
}

// The lines of a text: a final terminator starts no further line.
export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (l.endsWith('\r')) lines[i] = l.slice(0, -1);
  }
  return lines;
}

// The lines that are not blank, each without its trailing White_Space (as a
// tab's line framing delivers them); leading blanks are kept.
export function testLines(text: string): string[] {
  const out: string[] = [];
  for (const line of splitLines(text)) {
    const cut = trimEnd(line);
    if (cut !== '') out.push(cut);
  }
  return out;
}

// The lines of a text, trimmed at both ends, without blank ones.
export function trimmedLines(text: string): string[] {
  const out: string[] = [];
  for (const line of splitLines(text)) {
    const t = trim(line);
    if (t !== '') out.push(t);
  }
  return out;
}

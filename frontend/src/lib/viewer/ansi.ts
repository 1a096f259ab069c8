// Terminal colours in log text. A text is cut at its control sequences into
// runs of plain text, each with the style classes active at its start. The
// classes come only from the tables below; the text itself is never markup
// (the views put each run into a text node of an element they create).

export interface AnsiRun {
  text: string;
  classes: string; // space-separated, from our own tables; '' when unstyled
}

const COLOURS = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;

const ATTRIBUTES: Record<number, string> = {
  1: 'ansi-bold',
  2: 'ansi-dim',
  3: 'ansi-italic',
  4: 'ansi-underline',
  5: 'ansi-blink',
  7: 'ansi-reverse',
  8: 'ansi-hidden',
  9: 'ansi-strikethrough'
};

// The codes that end an attribute: 22 ends both bold and dim.
const ENDS: Record<number, number[]> = { 22: [1, 2], 23: [3], 24: [4], 25: [5], 27: [7], 28: [8], 29: [9] };

const ESC = '\u001b';

// A control sequence: ESC "[", parameter bytes, intermediate bytes and one
// final byte. Only those ending in "m" with digits and ";" style the text.
const CSI = /\u001b\[([\x30-\x3f]*)[\x20-\x2f]*([\x40-\x7e]|$)/g;

interface Style {
  attrs: Set<number>;
  fg: string | null;
  bg: string | null;
}

function classesOf(style: Style): string {
  const out: string[] = [];
  for (const code of [1, 2, 3, 4, 5, 7, 8, 9]) if (style.attrs.has(code)) out.push(ATTRIBUTES[code]);
  if (style.fg) out.push(style.fg);
  if (style.bg) out.push(style.bg);
  return out.join(' ');
}

function colour(code: number, base: number, prefix: string): string | null {
  if (code >= base && code <= base + 7) return `ansi-${prefix}-${COLOURS[code - base]}`;
  if (code >= base + 60 && code <= base + 67) return `ansi-${prefix}-bright-${COLOURS[code - base - 60]}`;
  return null;
}

function applySgr(params: string, style: Style): void {
  // "ESC[m" is a reset; an empty parameter counts as 0.
  const codes = params === '' ? [0] : params.split(';').map((p) => (p === '' ? 0 : Number(p)));
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i];
    if (code === 0) {
      style.attrs.clear();
      style.fg = null;
      style.bg = null;
    } else if (ATTRIBUTES[code]) {
      style.attrs.add(code);
    } else if (ENDS[code]) {
      for (const a of ENDS[code]) style.attrs.delete(a);
    } else if (code === 39) {
      style.fg = null;
    } else if (code === 49) {
      style.bg = null;
    } else if (code === 38 || code === 48) {
      // Extended colours carry their arguments (5;n or 2;r;g;b): skipped
      // with them and drawn unstyled, so "38;5;196" never reads as blink.
      const mode = codes[i + 1];
      if (mode === 5) i += 2;
      else if (mode === 2) i += 4;
      else i += 1;
    } else {
      const fg = colour(code, 30, 'fg');
      if (fg) style.fg = fg;
      else {
        const bg = colour(code, 40, 'bg');
        if (bg) style.bg = bg;
      }
    }
  }
}

export function hasAnsi(text: string): boolean {
  return text.includes(`${ESC}[`);
}

// The first `limit` UTF-16 units of a text, not splitting a surrogate pair.
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = Math.max(0, Math.floor(limit));
  const c = text.charCodeAt(end - 1);
  if (end > 0 && c >= 0xd800 && c <= 0xdbff) end--;
  return text.slice(0, end);
}

// The runs of a text; a text without ESC "[" is one unstyled run. With a
// limit, only the runs of the first `limit` characters shown (the sequences
// do not count): a row that shows a hundred characters of a line of 20,000
// coloured runs gets a few runs, not all of them, and the rest of the line
// is not even scanned.
export function parseAnsi(text: string, limit = Infinity): AnsiRun[] {
  if (!hasAnsi(text)) {
    const cut = cutUnits(text, limit);
    return cut === '' ? [] : [{ text: cut, classes: '' }];
  }
  const runs: AnsiRun[] = [];
  const style: Style = { attrs: new Set(), fg: null, bg: null };
  let classes = '';
  let last = 0;
  let room = limit;
  const push = (piece: string) => {
    if (piece === '' || room <= 0) return;
    if (piece.length > room) piece = cutUnits(piece, room);
    room -= piece.length;
    if (piece.length === 0) room = 0;
    const prev = runs[runs.length - 1];
    if (prev && prev.classes === classes) prev.text += piece;
    else runs.push({ text: piece, classes });
  };
  CSI.lastIndex = 0;
  for (let m = CSI.exec(text); m && room > 0; m = CSI.exec(text)) {
    push(text.slice(last, m.index));
    last = m.index + m[0].length;
    if (m[2] === 'm' && /^[\d;]*$/.test(m[1])) {
      applySgr(m[1], style);
      classes = classesOf(style);
    }
    // Any other sequence (cursor moves, erase, an unfinished one) is dropped.
    if (m[0].length === 0) CSI.lastIndex++;
  }
  push(text.slice(last));
  return runs;
}

// Texts repeat (the same rows are drawn again on every scroll), so runs are
// kept for the most recent short texts, per limit.
const CACHE_LIMIT = 4096;
const CACHED_TEXT = 8192;
const caches = new Map<number, Map<string, AnsiRun[]>>();

export function ansiRuns(text: string, limit = Infinity): AnsiRun[] {
  if (text.length > CACHED_TEXT) return parseAnsi(text, limit);
  let cache = caches.get(limit);
  if (!cache) caches.set(limit, (cache = new Map()));
  const hit = cache.get(text);
  if (hit) return hit;
  const runs = parseAnsi(text, limit);
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(text, runs);
  return runs;
}

// The text without its control sequences (for titles and copying), at most
// `limit` characters of it.
export function ansiPlain(text: string, limit = Infinity): string {
  if (!hasAnsi(text)) return cutUnits(text, limit);
  return ansiRuns(text, limit)
    .map((r) => r.text)
    .join('');
}

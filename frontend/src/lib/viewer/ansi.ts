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

// A text's runs read a number at a time: a view of a long, heavily
// coloured text reads and draws the first runs at once and the others in
// later tasks. Adjacent pieces with the same classes are one run; with a
// limit, only the runs of the first `limit` characters shown are read (the
// sequences do not count), and the rest of the text is not even scanned.
export class AnsiScanner {
  private readonly style: Style = { attrs: new Set(), fg: null, bg: null };
  private classes = '';
  private last = 0;
  private room: number;
  private held: AnsiRun | null = null;
  private ended = false;
  private readonly re = new RegExp(CSI.source, 'g');

  constructor(
    private readonly text: string,
    limit = Infinity
  ) {
    this.room = limit;
  }

  // Whether every run has been taken.
  get done(): boolean {
    return this.ended && this.held === null;
  }

  // The next runs, at most `count` of them (none once done).
  take(count: number): AnsiRun[] {
    const out: AnsiRun[] = [];
    const push = (piece: string) => {
      if (piece === '' || this.room <= 0) return;
      if (piece.length > this.room) piece = cutUnits(piece, this.room);
      this.room -= piece.length;
      if (piece.length === 0) this.room = 0;
      if (this.held && this.held.classes === this.classes) this.held.text += piece;
      else {
        if (this.held) out.push(this.held);
        this.held = { text: piece, classes: this.classes };
      }
    };
    const text = this.text;
    const re = this.re;
    while (!this.ended && out.length < count) {
      const m = this.room > 0 ? re.exec(text) : null;
      if (!m) {
        push(text.slice(this.last));
        this.ended = true;
        break;
      }
      push(text.slice(this.last, m.index));
      this.last = m.index + m[0].length;
      if (m[2] === 'm' && /^[\d;]*$/.test(m[1])) {
        applySgr(m[1], this.style);
        this.classes = classesOf(this.style);
      }
      // Any other sequence (cursor moves, erase, an unfinished one) is dropped.
      if (m[0].length === 0) re.lastIndex++;
    }
    if (this.ended && this.held && out.length < count) {
      out.push(this.held);
      this.held = null;
    }
    return out;
  }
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
  return new AnsiScanner(text, limit).take(Infinity);
}

// Runs in one part of a heavily coloured text, as a view draws it (a block
// of its own, see AnsiText).
export const PART_RUNS = 800;
const WHITE_END = /\s$/;

// The next part of a text's runs: PART_RUNS runs, then more up to the first
// that ends in white space (where a line may end anyway), at most a quarter
// of PART_RUNS more.
export function nextPart(scanner: AnsiScanner): AnsiRun[] {
  const runs = scanner.take(PART_RUNS);
  for (let extra = 0; extra < PART_RUNS >> 2 && !scanner.done && runs.length > 0 && !WHITE_END.test(runs[runs.length - 1].text); extra++) {
    const [run] = scanner.take(1);
    if (!run) break;
    runs.push(run);
  }
  return runs;
}

// Texts repeat (the same rows are drawn again on every scroll), so runs are
// kept for the most recent short texts, per limit.
const CACHE_LIMIT = 4096;
const CACHED_TEXT = 8192;
// A text longer than this is read and drawn in parts (AnsiScanner).
export const LONG_ANSI_TEXT = CACHED_TEXT;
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

// What a completion pop-up asks of its suggestion source, and where the
// pop-up is drawn. The pop-up is generic: the query bar and the pattern
// editors each bring a source of their own.

export interface CompletionContext {
  before: string; // the text before the caret
  after: string; // the text after the caret
  text: string;
  caret: number;
}

export interface CompletionItem {
  value: string;
  label: string;
  description?: string;
  category?: string;
}

export interface SuggestionSource<T extends CompletionItem = CompletionItem> {
  triggers(ctx: CompletionContext): boolean;
  suggestions(ctx: CompletionContext): T[] | Promise<T[]>;
  // The text that replaces the range from `replacementStart` to the caret.
  insertion(item: T, ctx: CompletionContext): string;
  replacementStart(ctx: CompletionContext, item: T): number;
}

export function contextOf(el: { value: string; selectionStart: number | null }): CompletionContext {
  const text = el.value;
  const caret = el.selectionStart ?? text.length;
  return { before: text.slice(0, caret), after: text.slice(caret), text, caret };
}

// The text after choosing an item, and where the caret goes.
export function applyCompletion<T extends CompletionItem>(
  source: SuggestionSource<T>,
  ctx: CompletionContext,
  item: T
): { text: string; caret: number } {
  const start = Math.max(0, Math.min(ctx.caret, source.replacementStart(ctx, item)));
  const insert = source.insertion(item, ctx);
  return { text: ctx.text.slice(0, start) + insert + ctx.after, caret: start + insert.length };
}

// Items grouped under their categories, in the order the categories first
// occur; each keeps its index in the flat list.
export function groupByCategory<T extends CompletionItem>(items: readonly T[]): { category: string; items: { item: T; index: number }[] }[] {
  const groups: { category: string; items: { item: T; index: number }[] }[] = [];
  const at = new Map<string, number>();
  items.forEach((item, index) => {
    const c = item.category ?? '';
    let g = at.get(c);
    if (g === undefined) {
      g = groups.length;
      at.set(c, g);
      groups.push({ category: c, items: [] });
    }
    groups[g].items.push({ item, index });
  });
  return groups;
}

export const POPUP_WIDTH = 320;
export const POPUP_MAX_HEIGHT = 360;
export const POPUP_GAP = 4;
export const POPUP_MIN_BELOW = 150;
export const POPUP_EDGE = 10;
// The least height of a row, in root font sizes (one line of small text and
// its padding; a row with a description is taller).
export const ROW_MIN_HEIGHT_REM = 1.75;

// How many rows fill a list of at most `maxHeight` px at the least row height.
export function rowsInView(maxHeight: number, rootFontSize: number): number {
  const row = ROW_MIN_HEIGHT_REM * (rootFontSize > 0 ? rootFontSize : 16);
  return Math.max(1, Math.ceil(maxHeight / row));
}

// Where the pop-up goes for a caret at (x, y) of the window (y: the top of
// the caret's line, lineHeight: its height): below the line, or above it
// when less than 150 px remain below and more room is above; kept 10 px
// inside the window's sides.
export function popupPlacement(
  caret: { x: number; y: number; lineHeight: number },
  windowSize: { width: number; height: number }
): { left: number; top: number; maxHeight: number; above: boolean } {
  const belowTop = caret.y + caret.lineHeight + POPUP_GAP;
  const roomBelow = windowSize.height - belowTop - POPUP_EDGE;
  const roomAbove = caret.y - POPUP_GAP - POPUP_EDGE;
  const above = roomBelow < POPUP_MIN_BELOW && roomAbove > roomBelow;
  let left = Math.min(caret.x, windowSize.width - POPUP_WIDTH - POPUP_EDGE);
  left = Math.max(POPUP_EDGE, left);
  if (above) {
    const maxHeight = Math.min(POPUP_MAX_HEIGHT, roomAbove);
    return { left, top: caret.y - POPUP_GAP - maxHeight, maxHeight, above };
  }
  return { left, top: belowTop, maxHeight: Math.max(0, Math.min(POPUP_MAX_HEIGHT, roomBelow)), above };
}

const MIRRORED = [
  'boxSizing',
  'width',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderStyle',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'fontVariant',
  'lineHeight',
  'letterSpacing',
  'wordSpacing',
  'textTransform',
  'textIndent',
  'tabSize',
  'wordBreak',
  'overflowWrap'
] as const;

// The caret's place in the window: a hidden copy of the field with the
// field's font, spacing and box holds the text before the caret and a
// marker, whose offset is read. The copy stays in the page between readings,
// inside a box of fixed size that contains its own layout, so a reading lays
// out the copy alone and not the whole page (the pop-up opens in the frame
// after the pause). Of the field's style only what changed since the last
// reading is written to the copy.
export class CaretMirror {
  private host: HTMLDivElement | null = null;
  private mirror: HTMLDivElement | null = null;
  private readonly copied = new Map<string, string>();
  private readonly text = document.createTextNode('');
  private readonly marker = document.createElement('span');

  constructor() {
    this.marker.textContent = '\u200b';
  }

  point(el: HTMLTextAreaElement | HTMLInputElement): { x: number; y: number; lineHeight: number } {
    const style = getComputedStyle(el);
    const mirror = this.attach();
    for (const p of MIRRORED) this.copy(p, style[p] as string);
    this.copy('whiteSpace', el.tagName === 'TEXTAREA' ? 'pre-wrap' : 'pre');
    this.text.data = el.value.slice(0, el.selectionStart ?? el.value.length);
    const offsetX = this.marker.offsetLeft;
    const offsetY = this.marker.offsetTop;
    const rect = el.getBoundingClientRect();
    const fontSize = parseFloat(style.fontSize) || 14;
    const lh = parseFloat(style.lineHeight);
    const lineHeight = Number.isFinite(lh) ? lh : fontSize * 1.2;
    return { x: rect.left + offsetX - el.scrollLeft, y: rect.top + offsetY - el.scrollTop, lineHeight };
  }

  // Takes the copy out of the page.
  dispose(): void {
    this.host?.remove();
    this.host = null;
    this.mirror = null;
    this.copied.clear();
  }

  private copy(property: string, value: string): void {
    if (this.copied.get(property) === value) return;
    this.copied.set(property, value);
    (this.mirror!.style as unknown as Record<string, string>)[property] = value;
  }

  private attach(): HTMLDivElement {
    if (this.host?.isConnected && this.mirror) return this.mirror;
    this.copied.clear();
    const host = document.createElement('div');
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;left:-9999px;top:0;width:0;height:0;overflow:hidden;visibility:hidden;contain:strict;pointer-events:none';
    const mirror = document.createElement('div');
    mirror.style.position = 'absolute';
    mirror.style.top = '0';
    mirror.style.left = '0';
    mirror.style.overflow = 'hidden';
    mirror.append(this.text, this.marker);
    host.appendChild(mirror);
    document.body.appendChild(host);
    this.host = host;
    this.mirror = mirror;
    return mirror;
  }
}

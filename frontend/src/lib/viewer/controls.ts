// Characters of log text that would act instead of showing: C0 and C1
// controls, DEL, the bidirectional embeddings, overrides, isolates and
// marks (a line holding U+202E "evil.exe" U+202C would read "exe.live"), and
// the invisible format characters. The views draw each of them as a small
// visible mark instead, so what is shown is what was received.

export interface TextPiece {
  text: string;
  // Set for a control character: the mark drawn and its code point.
  mark?: string;
  code?: string;
}

const BIDI: Record<number, string> = {
  0x061c: 'ALM',
  0x200e: 'LRM',
  0x200f: 'RLM',
  0x202a: 'LRE',
  0x202b: 'RLE',
  0x202c: 'PDF',
  0x202d: 'LRO',
  0x202e: 'RLO',
  0x2066: 'LRI',
  0x2067: 'RLI',
  0x2068: 'FSI',
  0x2069: 'PDI',
  0x200b: 'ZWSP',
  0x2060: 'WJ',
  0xfeff: 'BOM'
};

// Tab and line feed keep their meaning (wrapped bodies, multiline text).
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200b\u200e\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200b\u200e\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]/g;

export function hasControls(text: string): boolean {
  return CONTROL.test(text);
}

function codeText(c: number): string {
  return `U+${c.toString(16).toUpperCase().padStart(4, '0')}`;
}

// The C0 controls' own abbreviations.
const C0 = 'NUL SOH STX ETX EOT ENQ ACK BEL BS HT LF VT FF CR SO SI DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN EM SUB ESC FS GS RS US'.split(' ');

// The mark drawn for one control character.
export function controlMark(c: number): string {
  if (c < 0x20) return C0[c];
  if (c === 0x7f) return 'DEL';
  return BIDI[c] ?? codeText(c);
}

// The text cut into plain pieces and control characters.
export function splitControls(text: string): TextPiece[] {
  if (!hasControls(text)) return text === '' ? [] : [{ text }];
  const out: TextPiece[] = [];
  let last = 0;
  CONTROLS.lastIndex = 0;
  for (let m = CONTROLS.exec(text); m; m = CONTROLS.exec(text)) {
    if (m.index > last) out.push({ text: text.slice(last, m.index) });
    const c = m[0].charCodeAt(0);
    out.push({ text: m[0], mark: controlMark(c), code: codeText(c) });
    last = m.index + 1;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

// The text appended to `parent` as LogText draws it: text nodes, and each
// control character as a "log-ctl" mark titled with its code point. For
// views that build many texts at once without a component for each.
export function appendText(parent: Node, text: string): void {
  const doc = parent.ownerDocument ?? document;
  for (const p of splitControls(text)) {
    if (!p.mark) {
      parent.appendChild(doc.createTextNode(p.text));
      continue;
    }
    const mark = doc.createElement('span');
    mark.className = 'log-ctl';
    mark.title = p.code!;
    mark.textContent = p.mark;
    parent.appendChild(mark);
  }
}

// The text with each control character replaced by its mark (for titles and
// labels, which cannot hold elements).
export function showControls(text: string): string {
  if (!hasControls(text)) return text;
  return text.replace(CONTROLS, (ch) => `<${controlMark(ch.charCodeAt(0))}>`);
}

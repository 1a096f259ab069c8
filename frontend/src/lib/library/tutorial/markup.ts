// The small markup the tutorial's texts are written in: "#" to "###"
// headings, **bold**, `code`, lines beginning "- " or "1. " as list items,
// fenced code blocks and pipe tables. It is read into a tree that the
// tutorial renders as elements; nothing in a text ever becomes HTML.

export type Inline = { kind: 'text'; text: string } | { kind: 'bold'; children: Inline[] } | { kind: 'code'; text: string };

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3; content: Inline[] }
  | { kind: 'paragraph'; content: Inline[] }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'code'; text: string; lang: string }
  | { kind: 'table'; header: Inline[][]; rows: Inline[][][] };

function pushText(out: Inline[], text: string): void {
  if (text === '') return;
  const last = out[out.length - 1];
  if (last?.kind === 'text') last.text += text;
  else out.push({ kind: 'text', text });
}

// Code spans first (nothing inside them is markup), then bold; a marker
// without its closing partner is plain text.
export function parseInline(text: string, inBold = false): Inline[] {
  const out: Inline[] = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i + 1) {
        out.push({ kind: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (!inBold && text.startsWith('**', i)) {
      const end = findBoldEnd(text, i + 2);
      if (end > i + 2) {
        out.push({ kind: 'bold', children: parseInline(text.slice(i + 2, end), true) });
        i = end + 2;
        continue;
      }
    }
    // up to the next marker
    let next = i + 1;
    while (next < text.length && text[next] !== '`' && !(text[next] === '*' && text[next + 1] === '*')) next++;
    pushText(out, text.slice(i, next));
    i = next;
  }
  return out;
}

// The closing "**", skipping code spans.
function findBoldEnd(text: string, from: number): number {
  let i = from;
  while (i < text.length) {
    if (text[i] === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i) {
        i = end + 1;
        continue;
      }
    }
    if (text.startsWith('**', i)) return i;
    i++;
  }
  return -1;
}

const HEADING = /^(#{1,3}) (.*)$/;
const BULLET = /^- (.*)$/;
const NUMBERED = /^\d+\. (.*)$/;
const FENCE = /^```(.*)$/;
const TABLE_ROW = /^\|.*\|$/;
const TABLE_RULE = /^\|(\s*:?-+:?\s*\|)+$/;

function cells(line: string): Inline[][] {
  return line
    .slice(1, -1)
    .split('|')
    .map((c) => parseInline(c.trim()));
}

export function parseMarkup(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', content: parseInline(paragraph.join(' ')) });
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const trimmed = line.trim();
    const fence = FENCE.exec(trimmed);
    if (fence) {
      endParagraph();
      const body: string[] = [];
      let j = i + 1;
      while (j < lines.length && lines[j].trim() !== '```') body.push(lines[j++]);
      blocks.push({ kind: 'code', text: body.join('\n'), lang: fence[1].trim() });
      i = j;
      continue;
    }
    if (trimmed === '') {
      endParagraph();
      continue;
    }
    const heading = HEADING.exec(trimmed);
    if (heading) {
      endParagraph();
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, content: parseInline(heading[2]) });
      continue;
    }
    const bullet = BULLET.exec(trimmed);
    const numbered = bullet ? null : NUMBERED.exec(trimmed);
    if (bullet || numbered) {
      endParagraph();
      const ordered = !!numbered;
      const item = parseInline((bullet ?? numbered)![1]);
      const last = blocks[blocks.length - 1];
      if (last?.kind === 'list' && last.ordered === ordered && i > 0 && lines[i - 1].trim() !== '') last.items.push(item);
      else blocks.push({ kind: 'list', ordered, items: [item] });
      continue;
    }
    if (TABLE_ROW.test(trimmed) && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1].trim())) {
      endParagraph();
      const header = cells(trimmed);
      const rows: Inline[][][] = [];
      let j = i + 2;
      while (j < lines.length && TABLE_ROW.test(lines[j].trim())) rows.push(cells(lines[j++].trim()));
      blocks.push({ kind: 'table', header, rows });
      i = j - 1;
      continue;
    }
    paragraph.push(trimmed);
  }
  endParagraph();
  return blocks;
}

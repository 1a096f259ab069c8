// How much of a heavy entry the views put in the page at once. A collapsed
// row shows one line of about a hundred characters, so its message is cut
// well past what any row can show; an expanded text shows its first 64 KiB
// until the user asks for all of it; a JSON node shows its first children
// in steps.

export const SUMMARY_CHARS = 512;
export const BODY_CHARS = 64 * 1024;
export const TREE_CHILDREN = 200;

// The size of a text as its UTF-8 bytes, for "Show all (2.0 MB)".
export function textBytes(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

export function sizeLabel(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function showAllLabel(text: string): string {
  return `Show all (${sizeLabel(textBytes(text))})`;
}

// How much of a heavy entry the views put in the page at once. A collapsed
// row shows one line of about a hundred characters, so its message is cut
// well past what any row can show; an expanded text shows its first 64 KiB
// until the user asks for all of it; a JSON node shows its first children
// in steps (and draws a step over a few frames).

import { formatBytes } from '$lib/statusbar/format';

export const SUMMARY_CHARS = 512;
export const BODY_CHARS = 64 * 1024;
export const TREE_CHILDREN = 200;
// How many of them are put in the page in one frame.
export const TREE_STEP = 25;

// The size of a text as its UTF-8 bytes, for "Show all (2.1 MB)": encoded
// natively, as a loop over megabytes of text takes a frame or more.
const utf8 = new TextEncoder();
export function textBytes(text: string): number {
  return utf8.encode(text).length;
}

// In the decimal units of every size the window shows ("2.1 MB").
export function sizeLabel(bytes: number): string {
  return formatBytes(bytes);
}

export function showAllLabel(text: string): string {
  return `Show all (${sizeLabel(textBytes(text))})`;
}

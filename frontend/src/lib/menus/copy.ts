// Copying entries and values to the clipboard, with the toast that says so.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';

export interface CopyToast {
  success(message: string): unknown;
  error(message: string): unknown;
}

export type Clipboard = (text: string) => Promise<void>;

const systemClipboard: Clipboard = (text) => navigator.clipboard.writeText(text);

// The text an entry copies as, and the toast it shows; null for kinds that
// are not copied. A JSON entry copies its raw line (or its value printed
// with a two-space indent), a structured entry its raw line, a multiline
// entry its lines joined by line feeds, a plain entry its text.
export function entryCopyText(item: Record<string, unknown>): { text: string; message: string } | null {
  const json = item.Json as { raw?: unknown; value?: unknown } | undefined;
  if (json && typeof json === 'object') {
    const text = typeof json.raw === 'string' && json.raw !== '' ? json.raw : JSON.stringify(json.value ?? null, null, 2);
    return { text, message: 'Log JSON copied to clipboard' };
  }
  const structured = item.Structured as { raw?: unknown } | undefined;
  if (structured && typeof structured === 'object' && typeof structured.raw === 'string') {
    return { text: structured.raw, message: 'Log text copied to clipboard' };
  }
  const multiline = item.Multiline as { lines?: unknown } | undefined;
  if (multiline && typeof multiline === 'object' && Array.isArray(multiline.lines)) {
    return { text: multiline.lines.map((l) => String(l)).join('\n'), message: 'Log text copied to clipboard' };
  }
  for (const kind of ['Plain', 'Raw']) {
    if (typeof item[kind] === 'string') return { text: item[kind] as string, message: 'Log text copied to clipboard' };
  }
  return null;
}

export async function copyText(text: string, message: string, toast: CopyToast, clipboard: Clipboard = systemClipboard): Promise<boolean> {
  try {
    await clipboard(text);
    toast.success(message);
    return true;
  } catch (error) {
    log.error(`[Clipboard] Failed to copy: ${errorText(error)}`);
    toast.error('Failed to copy to clipboard');
    return false;
  }
}

export async function copyEntry(item: Record<string, unknown>, toast: CopyToast, clipboard: Clipboard = systemClipboard): Promise<boolean> {
  const copy = entryCopyText(item);
  if (!copy) return false;
  return copyText(copy.text, copy.message, toast, clipboard);
}

// A value of an entry as copied: text unchanged, anything else as JSON with
// a two-space indent.
export function valueCopyText(value: unknown): string {
  return typeof value === 'string' ? value : (JSON.stringify(value, null, 2) ?? String(value));
}

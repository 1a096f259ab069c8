// A file source asked to load its existing content whose file is over the
// back end's initial-load limit: the back end reads only the lines added
// from then on, and says so in the source's entry ("initial_load_skipped":
// the file's size then and the limit). The texts the source row and the
// toast show, and the import of the file's newest part.

import { SvelteMap } from 'svelte/reactivity';
import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { formatBytes } from '$lib/statusbar/format';
import { toast as service, type ToastService } from '$lib/toast.svelte';
import type { InitialLoadSkipped } from '$lib/tabs/types';

// How long the toast stays: long enough to reach its button.
export const SKIPPED_TOAST_MS = 15_000;

// The most of a file's existing content the back end loads (100 MiB).
export const INITIAL_LOAD_LIMIT = 100 * 1024 * 1024;

// "165 MB", "105 MB", "12.3 kB", "17 B": the decimal units the status bar's
// memory figures use, one unit for every size the window shows.
export function formatFileSize(bytes: number): string {
  return formatBytes(bytes);
}

// The files of a tab's sources whose existing content an import read after
// the source skipped it (the whole file, or its newest part), and the
// toast that offered the import: the row then no longer says the content
// is not loaded, and the toast goes. A source started again (its skip
// reported anew) clears it.
const imported = new SvelteMap<string, true>();
const offers = new Map<string, { id: number; toasts: ToastService }>();
const keyOf = (tabId: string, path: string) => `${tabId}\n${path}`;

export function contentImported(tabId: string, path: string): boolean {
  return imported.has(keyOf(tabId, path));
}

// An import of a file into a tab succeeded: a skip of its source is over.
export function markContentImported(tabId: string, path: string): void {
  const key = keyOf(tabId, path);
  imported.set(key, true);
  const offer = offers.get(key);
  offers.delete(key);
  offer?.toasts.remove(offer.id);
}

// The entry's report, when it has a well-formed one.
export function skippedOf(info: unknown): InitialLoadSkipped | undefined {
  const s = (info as { initial_load_skipped?: unknown } | null | undefined)?.initial_load_skipped as
    | { size?: unknown; limit?: unknown }
    | undefined;
  if (!s || typeof s.size !== 'number' || typeof s.limit !== 'number') return undefined;
  return { size: s.size, limit: s.limit };
}

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

export function skippedLoadText(path: string, s: InitialLoadSkipped): string {
  return (
    `Existing content not loaded: ${fileName(path)} is ${formatFileSize(s.size)}, over the ` +
    `${formatFileSize(s.limit)} limit. Only lines added from now on are read.`
  );
}

export function newestPartLabel(s: InitialLoadSkipped): string {
  return `Import newest ${formatFileSize(s.limit)}`;
}

// Imports the whole lines of the last `limit` bytes the file held when its
// tailing began (the lines after them reach the tab as they are added).
export async function importNewestPart(tabId: string, path: string, s: InitialLoadSkipped, toasts: ToastService = service): Promise<number> {
  try {
    const count = Number(await invoke<number>('import_file_content', { tabId, path, newestBytes: s.limit, endAt: s.size })) || 0;
    log.info(`Imported ${count} lines of the newest part of ${path}`);
    markContentImported(tabId, path);
    toasts.success(`Imported ${count.toLocaleString('en-US')} lines from the end of ${fileName(path)}`);
    return count;
  } catch (error) {
    log.error(`Failed to import file: ${errorText(error)}`);
    toasts.error(`Failed to import file: ${errorText(error)}`);
    return 0;
  }
}

// The toast of a source just started whose file was over the limit, with
// the import of the newest part as its action.
export function reportSkippedLoad(tabId: string, path: string, s: InitialLoadSkipped, toasts: ToastService = service): number {
  log.warn(`[Sources] ${path} is ${s.size} bytes, over the ${s.limit}-byte limit: existing content not loaded`);
  const key = keyOf(tabId, path);
  imported.delete(key);
  const earlier = offers.get(key);
  earlier?.toasts.remove(earlier.id);
  const id = toasts.show(skippedLoadText(path, s), 'warning', SKIPPED_TOAST_MS, {
    label: newestPartLabel(s),
    run: () => void importNewestPart(tabId, path, s, toasts)
  });
  offers.set(key, { id, toasts });
  return id;
}

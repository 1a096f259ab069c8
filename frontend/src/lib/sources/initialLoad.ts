// A file source asked to load its existing content whose file is over the
// back end's initial-load limit: the back end reads only the lines added
// from then on, and says so in the source's entry ("initial_load_skipped":
// the file's size then and the limit). The texts the source row and the
// toast show, and the import of the file's newest part.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { toast as service, type ToastService } from '$lib/toast.svelte';
import type { InitialLoadSkipped } from '$lib/tabs/types';

// How long the toast stays: long enough to reach its button.
export const SKIPPED_TOAST_MS = 15_000;

const MIB = 1024 * 1024;

// "130.5 MB", "100 MB", "12.0 KB", "17 bytes" (MB and KB counted in 1024s,
// as the "max 100MB" of the source row is).
export function formatFileSize(bytes: number): string {
  if (bytes >= MIB) {
    const mb = bytes / MIB;
    return Number.isInteger(mb) ? `${mb} MB` : `${mb.toFixed(1)} MB`;
  }
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
}

// The entry's report, when it has a well-formed one.
export function skippedOf(info: unknown): InitialLoadSkipped | undefined {
  const s = (info as { initial_load_skipped?: unknown } | null | undefined)?.initial_load_skipped as
    | { size?: unknown; limit?: unknown }
    | undefined;
  if (!s || typeof s.size !== 'number' || typeof s.limit !== 'number') return undefined;
  return { size: s.size, limit: s.limit };
}

function fileName(path: string): string {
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
  return toasts.show(skippedLoadText(path, s), 'warning', SKIPPED_TOAST_MS, {
    label: newestPartLabel(s),
    run: () => void importNewestPart(tabId, path, s, toasts)
  });
}

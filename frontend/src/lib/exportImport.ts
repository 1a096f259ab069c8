// Moving library items to and from export files chosen in native dialogs.
// The back end writes and reads the files; cancelling a dialog is no error.

import { openDialog, saveDialog, type DialogFilter } from './dialogs';
import { invoke } from './shell';

export const EXPORT_FILTERS: DialogFilter[] = [{ name: 'Brindlex Export', extensions: ['json'] }];

export interface ImportResult {
  createdCount: number;
  reusedCount: number;
  skippedCount: number;
  itemIds?: unknown;
  sampleLogs?: unknown;
  messages?: string[];
}

// A name made safe for a file name: each run of characters other than ASCII
// letters, digits, "-" and "_" becomes one "-", with none at either end.
export function safeFileName(name: string): string {
  return name
    .replace(/[^A-Za-z0-9_-]/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
}

export const EXPORT_KINDS = {
  processor: { suffix: '.processor.json', command: 'cmd_export_processor_to_file', title: 'Export Processor' },
  pipeline: { suffix: '.pipeline.json', command: 'cmd_export_pipeline_to_file', title: 'Export Pipeline' },
  patternPack: { suffix: '.pattern-pack.json', command: 'cmd_export_pattern_pack_to_file', title: 'Export Pattern Pack' }
} as const;
export type ExportKind = keyof typeof EXPORT_KINDS;

export function defaultExportName(kind: ExportKind, name: string): string {
  return safeFileName(name) + EXPORT_KINDS[kind].suffix;
}

async function exportItem(kind: ExportKind, id: string, name: string): Promise<boolean> {
  const filePath = await saveDialog({ title: EXPORT_KINDS[kind].title, defaultPath: defaultExportName(kind, name), filters: EXPORT_FILTERS });
  if (!filePath) return false;
  await invoke(EXPORT_KINDS[kind].command, { id, filePath });
  return true;
}

export const exportProcessor = (id: string, name: string) => exportItem('processor', id, name);
export const exportPipeline = (id: string, name: string) => exportItem('pipeline', id, name);
export const exportPatternPack = (id: string, name: string) => exportItem('patternPack', id, name);

export function executeImport(content: string): Promise<ImportResult> {
  return invoke<ImportResult>('cmd_execute_import', { content });
}

// Asks for a file, reads it and hands its text to `next` (by default the
// import itself); null when the user cancels.
export async function importFromFile<T = ImportResult>(
  next: (content: string) => Promise<T> = executeImport as unknown as (content: string) => Promise<T>
): Promise<T | null> {
  const filePath = await openDialog({ title: 'Import from File', multiple: false, filters: EXPORT_FILTERS });
  if (!filePath) return null;
  const content = await invoke<string>('cmd_read_import_file', { filePath });
  return next(content);
}

export function importSummary(result: Pick<ImportResult, 'createdCount' | 'reusedCount' | 'skippedCount'>): string {
  const parts: string[] = [];
  if (result.createdCount > 0) parts.push(`Created ${result.createdCount} item${result.createdCount > 1 ? 's' : ''}`);
  if (result.reusedCount > 0) parts.push(`Reused ${result.reusedCount} existing`);
  if (result.skippedCount > 0) parts.push(`Skipped ${result.skippedCount}`);
  return parts.length > 0 ? parts.join(', ') : 'No changes';
}

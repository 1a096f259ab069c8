// Grok pattern packs: the record as the library sends it and the commands
// that read and change the packs. Each wrapper resolves with the command's
// answer or rejects with the back end's text.

import { invoke } from '$lib/shell';
import type { NamedPattern } from '$lib/library';

export interface GrokPatternPack {
  id: string;
  name: string;
  description?: string | null;
  category: string;
  patterns: NamedPattern[];
  isBuiltIn: boolean;
  sourceFile?: string | null;
  createdAt?: number | string;
  updatedAt?: number | string;
  sampleLogs?: string[];
  usageNotes?: string | null;
  [key: string]: unknown;
}

export interface SaveGrokPatternPackRequest {
  id?: string;
  name: string;
  description: string | null;
  category: string;
  patterns: NamedPattern[];
  sampleLogs: string[];
  usageNotes: string | null;
}

export interface ProcessorSummary {
  id: string;
  name: string;
  [key: string]: unknown;
}

export const listGrokPacks = () => invoke<GrokPatternPack[]>('list_grok_pattern_packs');
export const saveGrokPack = (request: SaveGrokPatternPackRequest) => invoke<GrokPatternPack>('save_grok_pattern_pack', { request });
export const deleteGrokPack = (id: string) => invoke<void>('delete_grok_pattern_pack', { id });
export const importGrokFile = (filePath: string) => invoke<GrokPatternPack>('import_grok_file', { filePath });
export const exportGrokPack = (id: string) => invoke<{ fileName: string; data: string }>('export_grok_pack', { id });
export const exportGrokPackToFile = (id: string, filePath: string) => invoke<unknown>('export_grok_pack_to_file', { id, filePath });
export const grokPackDependents = (id: string) => invoke<{ processors: ProcessorSummary[] }>('get_grok_pack_dependents', { id });

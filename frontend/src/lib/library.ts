// Typed wrappers of the library's and the tabs' pipeline commands. Each
// resolves with the command's answer or rejects with the back end's text.

import { invoke } from './shell';

export type ProcessorType = 'json' | 'logfmt' | 'grok' | 'regex';

export interface NamedPattern {
  name: string;
  pattern: string;
}

export interface LogProcessor {
  id: string;
  name: string;
  description?: string | null;
  type: ProcessorType;
  // grok and regex
  pattern?: string;
  // grok only: the processor's own named sub-patterns
  additional_patterns?: NamedPattern[];
  isBuiltIn: boolean;
  createdAt?: number | string;
  updatedAt?: number | string;
  sampleLogs?: string[];
  usageNotes?: string | null;
  [key: string]: unknown;
}

export interface PipelineStep {
  processorId: string;
  stopOnSuccess: boolean;
  previewLimitBytes?: number | null;
  inputFromField?: string | null;
  replaceInputField?: boolean;
}

export interface MultilineRule {
  startPattern: string;
  patternType?: 'grok' | 'regex';
  includeBlankLines?: boolean;
  timeoutMs?: number;
}

export interface PipelineTemplate {
  id: string;
  name: string;
  description?: string | null;
  steps: PipelineStep[];
  multilineRule?: MultilineRule | null;
  isBuiltIn: boolean;
  isAutoDetected?: boolean;
  createdAt?: number | string;
  updatedAt?: number | string;
  sampleLogs?: string[];
  usageNotes?: string | null;
  [key: string]: unknown;
}

export interface LogPipeline {
  id: string;
  name: string;
  steps: PipelineStep[];
  multilineRule?: unknown;
}

export const BUILTIN_PROCESSOR_IDS = { JSON: '00000000-0000-0000-0000-000000000001' } as const;
export const WRAPPER_PROCESSOR_PREFIX = '00000000-0000-0000-0001-';

export function buildDefaultLogPipeline(): LogPipeline {
  return {
    id: crypto.randomUUID(),
    name: 'Default Pipeline',
    steps: [{ processorId: BUILTIN_PROCESSOR_IDS.JSON, stopOnSuccess: true }]
  };
}

export const listProcessors = () => invoke<LogProcessor[]>('list_processors');
export const saveProcessor = (request: unknown) => invoke<LogProcessor>('save_processor', { request });
export const deleteProcessor = (id: string) => invoke<void>('delete_processor', { id });
export const duplicateProcessor = (id: string) => invoke<LogProcessor>('duplicate_processor', { id });
export const getParseDetail = (request: unknown) => invoke<unknown>('get_parse_detail', { request });
export const previewPipeline = (request: unknown) => invoke<unknown>('preview_pipeline', { request });
export const setTabPipeline = (tabId: string, pipeline: LogPipeline | null) =>
  invoke<void>('set_tab_pipeline', { tabId, pipeline });
export const reparseTabLogs = (tabId: string) => invoke<number>('reparse_tab_logs', { tabId });
export const listPipelines = () => invoke<PipelineTemplate[]>('list_pipelines');
export const savePipelineTemplate = (request: unknown) =>
  invoke<PipelineTemplate>('save_pipeline_template', { request });
export const deletePipelineTemplate = (id: string) => invoke<void>('delete_pipeline', { id });
export const duplicatePipelineTemplate = (id: string) => invoke<PipelineTemplate>('duplicate_pipeline', { id });
export const getProcessorDependents = (id: string) =>
  invoke<{ pipelines: PipelineTemplate[] }>('get_processor_dependents', { id });
export const getPipelineDependents = (id: string) =>
  invoke<{ tabs: { id: string; name: string }[] }>('get_pipeline_dependents', { id });

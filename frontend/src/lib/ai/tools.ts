// The AI pattern tools as plain flows: what each sends, and what comes of
// the answer. The components show the outcome; nothing here throws past the
// caller (every failure ends as an error text).

import { emit, errorText, invoke } from '$lib/shell';
import type { LogPipeline, LogProcessor, PipelineStep } from '$lib/library';
import { patternTest, type LineResult, type PipelinePreview } from '$lib/library/testRunner.svelte';
import { isBlank, testLines, trim, trimmedLines } from '$lib/library/text';
import { clampSampleSize, SAMPLE_SIZE_DEFAULT, type LlmAccess, type LlmCall } from './llm';
import type { PlatformAi } from './platformAi.svelte';

export interface FormatSchema {
  name?: string;
  description?: string;
  parser_type?: { type?: string; pattern?: string } | null;
  wrapper?: { wrapper_type?: string; content_field?: string | null } | null;
  [key: string]: unknown;
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

const fail = <T>(error: string): Outcome<T> => ({ ok: false, error });

export const TEXTS = {
  noSample: 'Please provide sample log input in the Test section first.',
  noPatternGenerated: 'No pattern generated.',
  noAi: 'No AI configured. Enable Apple Intelligence or set up cloud LLM in Settings.',
  jsonAdvice: 'Detected JSON format. Consider switching to JSON parser type.',
  noFailed: 'No failed samples to refine against.',
  noRefined: 'No refined pattern returned.',
  noMatchError: 'Pattern did not match',
  formatNoSample: 'Please provide sample log input first.',
  formatNoLlm: 'LLM not configured. Please set up your API key in Settings.',
  formatNoLine: 'Need at least one log line to analyze.',
  formatDone: 'Format detected and pipeline configured!',
  patternUpdated: 'Pattern updated!',
  noMatchingSample: 'Detected pattern matches none of the samples',
  defaultName: 'Detected format'
} as const;

export function noPatternText(type: string | undefined): string {
  return `No pattern available for detected format "${type ?? 'unknown'}"`;
}

export function notCompiling(error: string): string {
  return `Detected pattern does not compile: ${error}`;
}

// The first `size` non-blank lines of a text, each trimmed.
export function sampleLines(text: string, size: number): string[] {
  return trimmedLines(trim(text)).slice(0, clampSampleSize(size));
}

// The pattern a schema carries for `kind` (a pattern of the other kind
// counts as none).
export function schemaPattern(schema: FormatSchema | null | undefined, kind: 'grok' | 'regex'): string | null {
  const pt = schema?.parser_type;
  if (!pt || pt.type !== kind || typeof pt.pattern !== 'string' || isBlank(pt.pattern)) return null;
  return pt.pattern;
}

export interface DetectedPattern {
  pattern: string;
  name?: string;
  description?: string;
}

// "Auto-detect Pattern": a grok or regex pattern for the editor's test
// input. The name and description come along only for fields left blank.
export async function autoDetectPattern(
  request: { input: string; type: 'grok' | 'regex'; name: string; description: string },
  llm: LlmAccess,
  platform: Pick<PlatformAi, 'shouldUse' | 'inferGrokPattern'>
): Promise<Outcome<DetectedPattern>> {
  try {
    if (isBlank(request.input)) return fail(TEXTS.noSample);
    if (platform.shouldUse) {
      const pattern = await platform.inferGrokPattern(sampleLines(request.input, SAMPLE_SIZE_DEFAULT), null);
      return pattern && !isBlank(pattern) ? { ok: true, value: { pattern } } : fail(TEXTS.noPatternGenerated);
    }
    const call = await llm.fresh();
    if (!call.configured) return fail(TEXTS.noAi);
    const schema = await invoke<FormatSchema>('detect_log_format', {
      rawInput: sampleLines(request.input, call.sampleSize).join('\n'),
      parserType: request.type,
      llmConfig: call.config
    });
    const pattern = schemaPattern(schema, request.type);
    if (pattern === null) {
      const type = schema?.parser_type?.type;
      return fail(type === 'json' ? TEXTS.jsonAdvice : noPatternText(type));
    }
    const value: DetectedPattern = { pattern };
    if (isBlank(request.name) && schema.name && !isBlank(schema.name)) value.name = schema.name;
    if (isBlank(request.description) && schema.description && !isBlank(schema.description)) value.description = schema.description;
    return { ok: true, value };
  } catch (error) {
    return fail(errorText(error));
  }
}

export interface RefinedPattern {
  pattern: string | null;
  debug: { prompt: string; response: string } | null;
}

// "Refine with AI": the lines the pattern matched and those it missed (at
// most the sample size of each) go to the service with the pattern and
// why it failed.
export async function refinePattern(
  request: { results: readonly LineResult[]; pattern: string; type: 'grok' | 'regex' },
  llm: LlmAccess
): Promise<Outcome<RefinedPattern> & { debug?: RefinedPattern['debug'] }> {
  try {
    const nonBlank = (r: LineResult) => !isBlank(r.line);
    const matched = request.results.filter((r) => r.matched && nonBlank(r));
    const missed = request.results.filter((r) => !r.matched && nonBlank(r));
    if (missed.length === 0) return fail(TEXTS.noFailed);
    const errors = missed.map((r) => r.error).filter((e): e is string => !!e);
    const call = await llm.fresh();
    if (!call.configured) return fail(TEXTS.formatNoLlm);
    const size = clampSampleSize(call.sampleSize);
    const answer = await invoke<{ schema?: FormatSchema; prompt?: string; raw_response?: string }>('refine_pattern', {
      refineParams: {
        successful_samples: matched.slice(0, size).map((r) => r.line),
        failed_samples: missed.slice(0, size).map((r) => r.line),
        failed_pattern: request.pattern,
        error: errors.length > 0 ? errors.join('; ') : TEXTS.noMatchError,
        parser_type: request.type
      },
      llmConfig: call.config
    });
    const debug = { prompt: String(answer?.prompt ?? ''), response: String(answer?.raw_response ?? '') };
    const pattern = schemaPattern(answer?.schema, request.type);
    if (pattern === null) return { ok: false, error: TEXTS.noRefined, debug };
    return { ok: true, value: { pattern, debug } };
  } catch (error) {
    return fail(errorText(error));
  }
}

export const BUILTIN_JSON = '00000000-0000-0000-0000-000000000001';
export const BUILTIN_LOGFMT = '00000000-0000-0000-0000-000000000002';

export const WRAPPERS: Record<string, { processorId: string; contentField: string }> = {
  'k8s-cri': { processorId: '00000000-0000-0000-0001-000000000001', contentField: 'content' },
  'docker-json': { processorId: '00000000-0000-0000-0001-000000000002', contentField: 'log' },
  syslog: { processorId: '00000000-0000-0000-0001-000000000003', contentField: 'content' },
  rfc5424: { processorId: '00000000-0000-0000-0001-000000000004', contentField: 'content' },
  'timestamp-prefix': { processorId: '00000000-0000-0000-0001-000000000005', contentField: 'content' }
};

const NO_MATCH_ERRORS = new Set(['Pattern did not match', 'No named groups captured']);

// How a detected pattern fared on the samples: null when some line matched,
// else the text to show.
export function patternVerdict(results: readonly LineResult[]): string | null {
  if (results.some((r) => r.matched)) return null;
  const broken = results.find((r) => r.error && !NO_MATCH_ERRORS.has(r.error));
  return broken ? notCompiling(broken.error!) : TEXTS.noMatchingSample;
}

export interface FormatDeps {
  llm: LlmAccess;
  // The per-line pattern test (the editors' own).
  testPattern?: (lines: string[], type: 'grok' | 'regex', pattern: string) => Promise<LineResult[]>;
  preview?: (request: { rawInput: string; pipeline: LogPipeline }) => Promise<PipelinePreview>;
  saveProcessor?: (request: Record<string, unknown>) => Promise<LogProcessor>;
  announce?: (processor: LogProcessor) => Promise<void>;
}

async function defaultTest(lines: string[], type: 'grok' | 'regex', pattern: string): Promise<LineResult[]> {
  let out: LineResult[] = [];
  await patternTest(lines, type, pattern, undefined, () => true, (r) => (out = r));
  return out;
}

// The texts a wrapper leaves in its content field, for testing a pattern
// meant for that content; the lines themselves when the wrapper gives none.
async function contentTexts(lines: string[], wrapper: { processorId: string; contentField: string }, deps: FormatDeps): Promise<string[]> {
  const preview = deps.preview ?? ((request) => invoke<PipelinePreview>('preview_pipeline', { request }));
  try {
    const result = await preview({
      rawInput: lines.join('\n'),
      pipeline: { id: 'auto-detect-wrapper', name: 'Auto-detect wrapper', steps: [{ processorId: wrapper.processorId, stopOnSuccess: true }] }
    });
    const texts: string[] = [];
    for (const e of result?.entries ?? []) {
      const v = e.parsed && typeof e.parsed === 'object' ? (e.parsed as Record<string, unknown>)[wrapper.contentField] : undefined;
      if (typeof v === 'string' && !isBlank(v)) texts.push(v);
    }
    return texts.length > 0 ? texts : lines;
  } catch {
    return lines;
  }
}

export interface DetectedFormat {
  steps: PipelineStep[];
  // The processor created for a detected pattern.
  processor?: LogProcessor;
}

// "Auto-detect Format": the pipeline steps for the sample. A detected grok
// or regex pattern is tried on the samples first and saved as a processor
// of its own when it matches; json and logfmt use the built-in processors.
export async function autoDetectFormat(input: string, deps: FormatDeps): Promise<Outcome<DetectedFormat>> {
  try {
    if (isBlank(input)) return fail(TEXTS.formatNoSample);
    const call: LlmCall = await deps.llm.fresh();
    if (!call.configured) return fail(TEXTS.formatNoLlm);
    const lines = sampleLines(input, call.sampleSize);
    if (lines.length === 0) return fail(TEXTS.formatNoLine);
    const schema = await invoke<FormatSchema>('detect_log_format', { rawInput: lines.join('\n'), parserType: 'grok', llmConfig: call.config });

    const steps: PipelineStep[] = [];
    const kind = schema?.wrapper?.wrapper_type;
    const wrapper = kind && kind !== 'none' && Object.hasOwn(WRAPPERS, kind) ? WRAPPERS[kind] : null;
    if (wrapper) steps.push({ processorId: wrapper.processorId, stopOnSuccess: false });

    const type = schema?.parser_type?.type;
    let contentId: string;
    let processor: LogProcessor | undefined;
    if (type === 'logfmt') contentId = BUILTIN_LOGFMT;
    else if (type === 'grok' || type === 'regex') {
      const pattern = schemaPattern(schema, type);
      if (pattern === null) return fail(noPatternText(type));
      const samples = wrapper ? await contentTexts(lines, wrapper, deps) : testLines(lines.join('\n'));
      const verdict = patternVerdict(await (deps.testPattern ?? defaultTest)(samples, type, pattern));
      if (verdict) return fail(verdict);
      const save = deps.saveProcessor ?? ((request) => invoke<LogProcessor>('save_processor', { request }));
      const name = schema.name && !isBlank(schema.name) ? trim(schema.name) : TEXTS.defaultName;
      const description = schema.description && !isBlank(schema.description) ? trim(schema.description) : null;
      processor = await save({ name, description, type, pattern });
      const announce = deps.announce ?? ((p) => emit('processor-updated', { processor: p }));
      await announce(processor).catch(() => undefined);
      contentId = processor.id;
    } else contentId = BUILTIN_JSON;

    steps.push(wrapper ? { processorId: contentId, stopOnSuccess: true, inputFromField: wrapper.contentField } : { processorId: contentId, stopOnSuccess: true });
    return { ok: true, value: { steps, processor } };
  } catch (error) {
    return fail(errorText(error));
  }
}

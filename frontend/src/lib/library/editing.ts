// The rules the library editors share (modes, examples, sample labels) and
// the pipeline editor's step operations, kept apart from the components so
// they can be tried as tables.

import type { LogProcessor, MultilineRule, NamedPattern, PipelineStep, PipelineTemplate, ProcessorType } from '$lib/library';
import { BUILTIN_PROCESSOR_IDS } from '$lib/library';
import type { PipelineEntry } from './testRunner.svelte';
import { splitLines, trim } from './text';

export type EditorMode = 'view' | 'create' | 'edit';

export function editorMode(item: { id?: string | null; isBuiltIn?: boolean } | null | undefined, creating = false): EditorMode {
  if (item?.isBuiltIn) return 'view';
  if (creating || !item?.id) return 'create';
  return 'edit';
}

export function headerTitle(mode: EditorMode, entity: string, name: string): string {
  if (mode === 'view') return `View ${entity}: ${name}`;
  if (mode === 'edit') return `Edit ${entity}: ${name}`;
  return `Create ${entity}`;
}

export function footerLabel(mode: EditorMode, entity: string): string {
  return mode === 'create' ? `Create ${entity}` : `Update ${entity}`;
}

export function footerDisabled(mode: EditorMode, canSave: boolean, saving: boolean, unsaved: boolean): boolean {
  return !canSave || saving || (mode === 'edit' && !unsaved);
}

// ---- examples ----------------------------------------------------------------------

export const SAMPLE_LABEL_LENGTH = 60;

export function sampleLabel(sample: string): string {
  return sample.length > SAMPLE_LABEL_LENGTH ? sample.slice(0, SAMPLE_LABEL_LENGTH) + '...' : sample;
}

// The add box: one sample (multiline) or each new non-blank line, each once.
export function samplesToAdd(box: string, existing: readonly string[], multiline: boolean): string[] {
  const have = new Set(existing);
  if (multiline) {
    const t = trim(box);
    return t !== '' && !have.has(t) ? [t] : [];
  }
  const out: string[] = [];
  for (const line of splitLines(box)) {
    const t = trim(line);
    if (t === '' || have.has(t)) continue;
    have.add(t);
    out.push(t);
  }
  return out;
}

export interface FromTestOutcome {
  added: string[];
  toast: { type: 'success' | 'info'; message: string } | null;
}

// "From Test": the test input's lines (or, for a pipeline with a multiline
// rule, the whole trimmed input) that are not among the samples yet.
export function fromTest(input: string, existing: readonly string[], multiline = false): FromTestOutcome {
  if (multiline) {
    const t = trim(input);
    if (t === '') return { added: [], toast: null };
    if (existing.includes(t)) return { added: [], toast: { type: 'info', message: 'Sample log already in examples' } };
    return { added: [t], toast: { type: 'success', message: 'Added multiline sample log' } };
  }
  const added = samplesToAdd(input, existing, false);
  if (added.length === 0) return { added, toast: { type: 'info', message: 'All lines already in examples' } };
  const n = added.length;
  return { added, toast: { type: 'success', message: `Added ${n} sample log${n > 1 ? 's' : ''}` } };
}

// An emptied notes text is stored as none.
export function notesValue(text: string): string | null {
  return text === '' ? null : text;
}

// The examples section's handlers for an editor whose notes and samples are
// fields of its own state: each change marks the editor changed; "From Test"
// adds the test input's new lines and says what it did.
export function examplesEditing(
  fields: () => { usageNotes: string; sampleLogs: string[] },
  testInput: () => string,
  changed: () => void,
  toast: Pick<Toasts, 'success' | 'info'>
) {
  const addSamples = (added: string[]) => {
    const f = fields();
    f.sampleLogs = [...f.sampleLogs, ...added];
    changed();
  };
  return {
    onNotesChange: (text: string) => {
      fields().usageNotes = notesValue(text) ?? '';
      changed();
    },
    onSamplesAdd: addSamples,
    onSampleRemove: (index: number) => {
      const f = fields();
      f.sampleLogs = f.sampleLogs.filter((_, k) => k !== index);
      changed();
    },
    onFromTest: () => {
      const outcome = fromTest(testInput(), fields().sampleLogs);
      if (outcome.added.length > 0) addSamples(outcome.added);
      if (outcome.toast) toast[outcome.toast.type](outcome.toast.message);
    }
  };
}

// ---- the pipeline editor -------------------------------------------------------------

export const DEFAULT_MULTILINE_RULE: MultilineRule = {
  startPattern: '^\\d{4}-\\d{2}-\\d{2}',
  patternType: 'grok',
  includeBlankLines: true,
  timeoutMs: 100
};

export function newStep(): PipelineStep {
  return { processorId: BUILTIN_PROCESSOR_IDS.JSON, stopOnSuccess: true };
}

// The step operations work on anything with steps (a stored pipeline, or a
// tab's own pipeline) and keep its other fields.
type WithSteps = { steps: PipelineStep[] };

function withSteps<P extends WithSteps>(p: P, steps: PipelineStep[]): P {
  return { ...p, steps };
}

function editStep<P extends WithSteps>(p: P, index: number, change: (s: PipelineStep) => PipelineStep): P {
  return withSteps(
    p,
    p.steps.map((s, i) => (i === index ? change(s) : s))
  );
}

export const stepOps = {
  add: <P extends WithSteps>(p: P) => withSteps(p, [...p.steps, newStep()]),
  remove: <P extends WithSteps>(p: P, index: number) => withSteps(
    p,
    p.steps.filter((_, i) => i !== index)
  ),
  processor: <P extends WithSteps>(p: P, index: number, processorId: string) => editStep(p, index, (s) => ({ ...s, processorId })),
  toggleStop: <P extends WithSteps>(p: P, index: number) => editStep(p, index, (s) => ({ ...s, stopOnSuccess: !s.stopOnSuccess })),
  inputFrom: <P extends WithSteps>(p: P, index: number, field: string | null) =>
    editStep(p, index, (s) => ({ ...s, inputFromField: field ? field : null })),
  toggleEmbed: <P extends WithSteps>(p: P, index: number) => editStep(p, index, (s) => ({ ...s, replaceInputField: !(s.replaceInputField ?? false) })),
  // The dragged step taken out and put in at the target's index.
  move: <P extends WithSteps>(p: P, from: number, to: number) => {
    if (from === to || from < 0 || to < 0 || from >= p.steps.length || to >= p.steps.length) return p;
    const steps = [...p.steps];
    const [moved] = steps.splice(from, 1);
    steps.splice(to, 0, moved);
    return withSteps(p, steps);
  }
};

export function setMultiline(p: PipelineTemplate, on: boolean): PipelineTemplate {
  return { ...p, multilineRule: on ? { ...DEFAULT_MULTILINE_RULE } : null };
}

// The pattern type a rule shows: grok when it carries none (the record's
// default).
export function shownPatternType(rule: MultilineRule | null | undefined): 'grok' | 'regex' {
  return rule?.patternType === 'regex' ? 'regex' : 'grok';
}

// The fields step `index` may read: the keys the steps before it produced
// in the last test, over all entries, sorted.
export function availableFields(results: readonly PipelineEntry[], index: number): string[] {
  if (index <= 0 || results.length === 0) return [];
  const keys = new Set<string>();
  for (const entry of results) {
    const traces = entry.stepTraces ?? [];
    for (let k = 0; k < index && k < traces.length; k++) {
      const f = traces[k].parsedFields;
      if (f && typeof f === 'object' && !Array.isArray(f)) for (const key of Object.keys(f)) keys.add(key);
    }
  }
  return [...keys].sort();
}

// Whether a step's "Input from" starts as a typed field name.
export function startsCustom(field: string | null | undefined, available: readonly string[]): boolean {
  return !!field && !available.includes(field);
}

export interface StepInfo {
  description: string;
  fields?: [string, string][];
  pattern?: string;
}

const FIXED_INFO: Record<string, StepInfo> = {
  '00000000-0000-0000-0000-000000000001': {
    description: 'Parses JSON objects into structured fields',
    fields: [['(dynamic)', 'All JSON keys become fields']]
  },
  '00000000-0000-0000-0000-000000000002': {
    description: 'Parses key=value pairs (logfmt format)',
    fields: [['(dynamic)', 'All key=value pairs become fields']]
  },
  '00000000-0000-0000-0001-000000000001': {
    description: 'Kubernetes CRI log format',
    fields: [
      ['_timestamp', '2024-01-15T10:30:45.123Z'],
      ['_stream', 'stdout'],
      ['_flag', 'F'],
      ['content', 'Application started']
    ]
  },
  '00000000-0000-0000-0001-000000000002': {
    description: 'Docker JSON log format',
    fields: [
      ['log', 'Container message'],
      ['stream', 'stdout'],
      ['time', '2024-01-15T10:30:45.123Z']
    ]
  }
};

// What is shown below a step: a fixed description for four built-ins, the
// pattern of other grok and regex processors, a line for json and logfmt.
export function stepInfo(processor: LogProcessor | undefined): StepInfo | null {
  if (!processor) return null;
  const fixed = FIXED_INFO[processor.id];
  if (fixed) return fixed;
  if (processor.type === 'grok' || processor.type === 'regex') return { description: '', pattern: processor.pattern ?? '' };
  if (processor.type === 'json') return { description: 'Parses JSON objects into structured fields' };
  if (processor.type === 'logfmt') return { description: 'Parses key=value pairs' };
  return null;
}

// ---- the processor editor -----------------------------------------------------------

export interface ProcessorFields {
  name: string;
  description: string;
  type: ProcessorType;
  pattern: string;
  sampleLogs: string[];
  usageNotes: string;
}

export function processorFields(p: LogProcessor | null | undefined): ProcessorFields {
  return {
    name: p?.name ?? '',
    description: p?.description ?? '',
    type: p?.type ?? 'grok',
    pattern: p?.pattern ?? '',
    sampleLogs: [...(p?.sampleLogs ?? [])],
    usageNotes: p?.usageNotes ?? ''
  };
}

export function hasPattern(type: ProcessorType): boolean {
  return type === 'grok' || type === 'regex';
}

export function canSaveProcessor(f: Pick<ProcessorFields, 'name' | 'type' | 'pattern'>): boolean {
  return f.name.trim() !== '' && (!hasPattern(f.type) || f.pattern.trim() !== '');
}

// The save request. A stored grok processor's own sub-patterns go back as
// they are: the form has no control for them and the store replaces the
// whole configuration.
export function processorRequest(p: LogProcessor | null | undefined, f: ProcessorFields): Record<string, unknown> {
  const stored = !!p?.id && !p.isBuiltIn;
  const description = f.description.trim();
  const notes = f.usageNotes.trim();
  const request: Record<string, unknown> = {
    ...(stored ? { id: p!.id } : {}),
    name: f.name.trim(),
    description: description === '' ? null : description,
    type: f.type
  };
  if (hasPattern(f.type)) request.pattern = f.pattern;
  if (f.type === 'grok' && stored && p!.type === 'grok') {
    const extra: NamedPattern[] = p!.additional_patterns ?? [];
    if (extra.length > 0) request.additional_patterns = extra;
  }
  if (f.sampleLogs.length > 0) request.sampleLogs = f.sampleLogs;
  request.usageNotes = notes === '' ? null : notes;
  return request;
}

// ---- Fetch Unparsed -------------------------------------------------------------

interface UnparsedSource {
  unparsedLines(tabId: string, limit?: number): Promise<string[]>;
}

interface Toasts {
  success(m: string): unknown;
  error(m: string): unknown;
  info(m: string): unknown;
  warning(m: string): unknown;
}

export const UNPARSED_LIMIT = 20;

// The unparsed lines of a tab for the test input, with the toasts that tell
// what came of it; null when the input stays as it is.
export async function fetchUnparsed(tabId: string | null | undefined, source: UnparsedSource, toast: Toasts): Promise<string | null> {
  if (!tabId) {
    toast.warning('No active tab to fetch logs from');
    return null;
  }
  try {
    const lines = await source.unparsedLines(tabId, UNPARSED_LIMIT);
    if (lines.length === 0) {
      toast.info('No unparsed logs found in this tab');
      return null;
    }
    toast.success(`Fetched ${lines.length} unparsed log samples`);
    return lines.join('\n');
  } catch (error) {
    toast.error(`Failed to fetch logs: ${error instanceof Error ? error.message : String(error)}`);
    return null;
  }
}

// ---- icons by processor type --------------------------------------------------------

const TYPE_ICON: Record<string, string> = { json: 'curlybraces', logfmt: 'equal', grok: 'puzzle', regex: 'asterisk' };

export function typeIcon(type: string | undefined): string {
  return TYPE_ICON[type ?? ''] ?? 'component';
}

const TYPE_BADGE: Record<string, string> = { json: 'badge-info', logfmt: 'badge-success', grok: 'badge-warning', regex: 'badge-error' };

export function typeBadge(type: string | undefined): string {
  return TYPE_BADGE[type ?? ''] ?? 'badge-neutral';
}

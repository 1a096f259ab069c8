// The "Parser & Raw Log Info" dialog's state: the tab's pipeline run once more
// over one entry's raw text by the back end, the error text when that is not
// possible, and the small readings the dialog shows (alias matches, times).

import { getParseDetail, type LogPipeline } from '$lib/library';
import { errorText } from '$lib/shell';

export const NO_PIPELINE = 'No pipeline configured for this tab';

export interface StepTrace {
  processorId?: string;
  processorName: string;
  processorType: string;
  matched: boolean;
  error?: string | null;
  durationMs: number;
  parsedFields?: unknown;
}

export interface ParseDetail {
  raw?: string;
  parsed?: unknown;
  matchedProcessorId?: string | null;
  matchedProcessorName?: string | null;
  totalDurationMs?: number;
  stepTraces?: StepTrace[];
}

export type ParseDetailFetch = (request: { rawLog: string; pipeline: LogPipeline }) => Promise<unknown>;

export interface ParseInfoEntry {
  id?: string | null;
  rawLog: string;
}

function hasSteps(pipeline: LogPipeline | null | undefined): pipeline is LogPipeline {
  return !!pipeline && Array.isArray(pipeline.steps) && pipeline.steps.length > 0;
}

// Asks for the parse detail while the dialog is open and has nothing to show.
// A failure is shown and not asked again until the entry changes or the
// dialog is opened anew (else a failing command would be sent without end).
export class ParseInfoLoader {
  result = $state.raw<ParseDetail | null>(null);
  error = $state<string | null>(null);
  loading = $state(false);

  private entryKey: string | null = null;
  private wasOpen = false;
  private failed = false;
  // Answers for an entry the dialog no longer shows are dropped.
  private seq = 0;

  constructor(private readonly fetchDetail: ParseDetailFetch = (request) => getParseDetail(request)) {}

  sync(open: boolean, entry: ParseInfoEntry, pipeline: LogPipeline | null | undefined): void {
    const key = `${entry.id ?? ''}\u0000${entry.rawLog}`;
    if (key !== this.entryKey) {
      this.entryKey = key;
      this.seq++;
      this.result = null;
      this.error = null;
      this.loading = false;
      this.failed = false;
    }
    if (open && !this.wasOpen) this.failed = false;
    this.wasOpen = open;
    if (!open || this.result || this.loading || this.failed) return;
    if (!hasSteps(pipeline)) {
      this.error = NO_PIPELINE;
      return;
    }
    this.error = null;
    this.loading = true;
    const mine = ++this.seq;
    let request: Promise<unknown>;
    try {
      request = this.fetchDetail({ rawLog: entry.rawLog, pipeline: $state.snapshot(pipeline) as LogPipeline });
    } catch (error) {
      request = Promise.reject(error);
    }
    request.then(
      (answer) => {
        if (mine !== this.seq) return;
        this.result = readDetail(answer);
        this.loading = false;
      },
      (error) => {
        if (mine !== this.seq) return;
        this.error = errorText(error) || 'Failed to get parse detail';
        this.failed = true;
        this.loading = false;
      }
    );
  }

  // Whether the error is the missing pipeline (the dialog then offers
  // auto-detection).
  get noPipeline(): boolean {
    return this.error === NO_PIPELINE;
  }
}

function readDetail(answer: unknown): ParseDetail {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const traces = Array.isArray(a.stepTraces) ? a.stepTraces : [];
  return {
    raw: typeof a.raw === 'string' ? a.raw : undefined,
    parsed: a.parsed,
    matchedProcessorId: typeof a.matchedProcessorId === 'string' ? a.matchedProcessorId : null,
    matchedProcessorName: typeof a.matchedProcessorName === 'string' ? a.matchedProcessorName : null,
    totalDurationMs: Number(a.totalDurationMs) || 0,
    stepTraces: traces.map((t) => {
      const s = (t && typeof t === 'object' ? t : {}) as Record<string, unknown>;
      return {
        processorId: typeof s.processorId === 'string' ? s.processorId : undefined,
        processorName: String(s.processorName ?? ''),
        processorType: String(s.processorType ?? ''),
        matched: s.matched === true,
        error: typeof s.error === 'string' ? s.error : null,
        durationMs: Number(s.durationMs) || 0,
        parsedFields: s.parsedFields
      };
    })
  };
}

// Whether a value is an object with at least one member.
export function hasMembers(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length > 0;
}

// "1.23ms"
export function formatMs(ms: number | undefined): string {
  return `${(Number(ms) || 0).toFixed(2)}ms`;
}

// A value as the dialog prints it: a text as is, anything else as JSON.
export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value) ?? String(value);
}

// The candidates of one alias: a list of names, or a text of names
// separated by commas.
export function aliasCandidates(entry: unknown): string[] {
  if (Array.isArray(entry)) return entry.filter((c): c is string => typeof c === 'string' && c !== '');
  if (typeof entry === 'string')
    return entry
      .split(',')
      .map((c) => c.trim())
      .filter((c) => c !== '');
  return [];
}

export interface AliasMatch {
  canonical: string;
  field: string;
  value: string;
}

// For each canonical name, the first of its candidates that is a top-level
// field of the entry.
export function aliasMatches(fields: unknown, aliases: Record<string, unknown> | null | undefined): AliasMatch[] {
  if (!fields || typeof fields !== 'object' || Array.isArray(fields) || !aliases) return [];
  const f = fields as Record<string, unknown>;
  const out: AliasMatch[] = [];
  for (const [canonical, entry] of Object.entries(aliases)) {
    const field = aliasCandidates(entry).find((c) => Object.hasOwn(f, c));
    if (field !== undefined) out.push({ canonical, field, value: valueText(f[field]) });
  }
  return out;
}

// How a detection's match source reads in its toast.
export function detectionSourceLabel(matchSource: string | null | undefined): string {
  if (matchSource === 'existing' || matchSource === 'existing_pipeline') return 'matched existing';
  if (matchSource === 'ai_generated') return 'AI generated';
  return matchSource || 'unknown';
}

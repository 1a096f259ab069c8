// The tests of the item being edited: a pipeline over the sample text, a
// processor's pattern line by line, or one named pattern of a grok pack.
// Edits restart one debounce timer; each run has a number, and the answers
// of a run that a newer run or a change of selection superseded are dropped
// (such a run sends no further calls either).

import { errorText, invoke } from '$lib/shell';
import type { LogPipeline, NamedPattern, ProcessorType } from '$lib/library';
import { isBlank, isWhiteSpace, testLines, trim, trimmedLines } from './text';

export interface LineResult {
  line: string;
  matched: boolean;
  parsed?: unknown;
  error?: string | null;
}

export interface StepTrace {
  processorId: string;
  processorName: string;
  processorType: string;
  matched: boolean;
  parsedFields?: unknown;
  error?: string | null;
  durationMs: number;
  inputFromField?: string | null;
  input?: string | null;
}

export interface PipelineEntry {
  raw: string;
  parsed?: unknown;
  matched: boolean;
  matchedProcessorName?: string | null;
  durationMs: number;
  stepTraces: StepTrace[];
}

export interface PipelinePreview {
  entries: PipelineEntry[];
  totalDurationMs: number;
  error?: string | null;
}

export type TestRequest =
  | { kind: 'pipeline'; rawInput: string; pipeline: LogPipeline }
  | {
      kind: 'processor';
      type: ProcessorType;
      pattern: string;
      additionalPatterns?: NamedPattern[];
      input: string;
      parseEachLine: boolean;
    }
  // A grok pack's pattern chosen for testing (none chosen: name null), with
  // the pack's rows it may refer to (the chosen row last; by default only
  // the chosen row).
  | { kind: 'pattern'; name: string | null; pattern: string; patterns?: NamedPattern[]; input: string };

export const TEST_DEBOUNCE_MS = 500;

// key=value pairs: a word, "=", then a double-quoted text (backslash escapes
// kept) or a run of characters that are not blank. Made on the first test
// (the blank class walks 12,288 code points: not at every page's start).
let logfmtPair: RegExp | null = null;
function logfmtPairs(): RegExp {
  if (logfmtPair) return logfmtPair;
  let blank = '';
  for (let c = 0; c <= 0x3000; c++) if (isWhiteSpace(c)) blank += '\\u' + c.toString(16).padStart(4, '0');
  return (logfmtPair = new RegExp(`(\\w+)=("(?:[^"\\\\]|\\\\.)*"|[^${blank}]+)`, 'g'));
}

// The json test, in the page: the whole input as one document, else each
// line alone.
export function jsonTest(input: string): LineResult[] {
  const whole = trim(input);
  try {
    return [{ line: whole, matched: true, parsed: JSON.parse(whole) }];
  } catch {
    // not one document: line by line
  }
  return trimmedLines(input).map((line) => {
    try {
      return { line, matched: true, parsed: JSON.parse(line) };
    } catch {
      return { line, matched: false, error: 'Invalid JSON' };
    }
  });
}

// The logfmt test, in the page: every pair of the whole input, values as text.
export function logfmtTest(input: string): LineResult[] {
  const parsed: Record<string, string> = {};
  let found = false;
  for (const m of input.matchAll(logfmtPairs())) {
    let value = m[2];
    if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.slice(1, -1).replaceAll('\\"', '"');
    parsed[m[1]] = value;
    found = true;
  }
  return found
    ? [{ line: input, matched: true, parsed }]
    : [{ line: input, matched: false, error: 'No key=value pairs found' }];
}

interface PatternAnswer {
  matched: boolean;
  parsed?: unknown;
  error?: string | null;
}

function lineResult(line: string, a: PatternAnswer | null | undefined): LineResult {
  if (!a || typeof a !== 'object') return { line, matched: false, error: 'Parse error: no answer for this line' };
  return { line, matched: a.matched === true, parsed: a.parsed ?? undefined, error: a.error ?? undefined };
}

// A grok or regex pattern over lines, in line order, in one call: the back
// end tries each line as given (an indented line keeps its leading blanks,
// as a one-line pattern test keeps them). `live` is asked before the call
// and on its answer: false drops it. `publish` gets the results.
export async function patternTest(
  lines: string[],
  type: 'grok' | 'regex',
  pattern: string,
  additionalPatterns: NamedPattern[] | undefined,
  live: () => boolean,
  publish: (results: LineResult[]) => void
): Promise<void> {
  if (lines.length === 0 || !live()) return;
  const extra = type === 'grok' && additionalPatterns && additionalPatterns.length > 0 ? additionalPatterns : undefined;
  let results: LineResult[];
  try {
    const answers = await invoke<PatternAnswer[]>('test_processor_config', {
      processorType: type,
      pattern,
      ...(extra ? { additionalPatterns: extra } : {}),
      testInput: lines.join('\n'),
      trimLines: false
    });
    results = lines.map((line, k) => lineResult(line, Array.isArray(answers) ? answers[k] : null));
  } catch (error) {
    const message = `Parse error: ${errorText(error)}`;
    results = lines.map((line) => ({ line, matched: false, error: message }));
  }
  if (live()) publish(results);
}

// The whole input as one text through one pattern call.
async function wholeInputTest(
  input: string,
  type: 'grok' | 'regex',
  pattern: string,
  additionalPatterns: NamedPattern[] | undefined
): Promise<LineResult> {
  const extra = type === 'grok' && additionalPatterns && additionalPatterns.length > 0 ? additionalPatterns : undefined;
  try {
    const a = await invoke<PatternAnswer>('test_processor_pattern', {
      processorType: type,
      pattern,
      input,
      ...(extra ? { additionalPatterns: extra } : {})
    });
    return lineResult(input, a);
  } catch (error) {
    return { line: input, matched: false, error: `Parse error: ${errorText(error)}` };
  }
}

// The grok reference that tests one named pattern of a pack.
export function packPatternReference(name: string): string {
  return `%{${name}:result}`;
}

export class TestRunner {
  pipelineResults = $state.raw<PipelineEntry[]>([]);
  processorResults = $state.raw<LineResult[]>([]);
  error = $state<string | null>(null);
  // Why nothing was tested though there is input (no pattern to test it
  // with), in place of results.
  notice = $state<string | null>(null);
  testing = $state(false);

  private runs = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  // `next` tells, when the timer fires, what to test (null: nothing).
  constructor(
    private readonly next: () => TestRequest | null,
    private readonly delay = TEST_DEBOUNCE_MS
  ) {}

  // Restarts the timer.
  schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fire();
    }, this.delay);
  }

  get scheduled(): boolean {
    return this.timer !== null;
  }

  // A change of selection: no pending test, no answer of an earlier run,
  // nothing shown.
  reset(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.runs++;
    this.testing = false;
    this.clear();
  }

  dispose(): void {
    this.reset();
  }

  private clear(): void {
    this.error = null;
    this.notice = null;
    if (this.pipelineResults.length > 0) this.pipelineResults = [];
    if (this.processorResults.length > 0) this.processorResults = [];
  }

  async fire(): Promise<void> {
    const request = this.next();
    if (!request) {
      // Nothing to test (a blank input): what was shown is of a text no
      // longer there.
      this.runs++;
      this.testing = false;
      this.clear();
      return;
    }
    await this.run(request);
  }

  // Runs one test now; resolves when its answers are in (or it was
  // superseded).
  async run(request: TestRequest): Promise<void> {
    const run = ++this.runs;
    const live = () => run === this.runs;
    this.testing = true;
    this.clear();
    try {
      if (request.kind === 'pipeline') await this.runPipeline(request, live);
      else if (request.kind === 'processor') await this.runProcessor(request, live);
      else await this.runPattern(request, live);
    } catch (error) {
      if (live()) this.error = errorText(error);
    } finally {
      if (live()) this.testing = false;
    }
  }

  private async runPipeline(request: Extract<TestRequest, { kind: 'pipeline' }>, live: () => boolean): Promise<void> {
    try {
      const result = await invoke<PipelinePreview>('preview_pipeline', {
        request: { rawInput: request.rawInput, pipeline: request.pipeline }
      });
      if (!live()) return;
      this.pipelineResults = Array.isArray(result?.entries) ? result.entries : [];
      if (result?.error) this.error = result.error;
    } catch (error) {
      if (live()) this.error = errorText(error);
    }
  }

  private async runProcessor(request: Extract<TestRequest, { kind: 'processor' }>, live: () => boolean): Promise<void> {
    const { type, pattern, input } = request;
    if (type === 'json') {
      this.processorResults = jsonTest(input);
      return;
    }
    if (type === 'logfmt') {
      this.processorResults = logfmtTest(input);
      return;
    }
    if (isBlank(pattern)) {
      this.notice = untestedNotice('No pattern is entered', testLines(input).length, 'enter one to test them');
      return;
    }
    if (!request.parseEachLine) {
      const result = await wholeInputTest(input, type, pattern, request.additionalPatterns);
      if (live()) this.processorResults = [result];
      return;
    }
    await patternTest(testLines(input), type, pattern, request.additionalPatterns, live, (r) => (this.processorResults = r));
  }

  private async runPattern(request: Extract<TestRequest, { kind: 'pattern' }>, live: () => boolean): Promise<void> {
    if (request.name === null || isBlank(request.pattern)) {
      this.notice =
        request.name === null
          ? untestedNotice('No pattern is chosen', testLines(request.input).length, "choose one of the pack's patterns to test them")
          : untestedNotice(`The pattern ${request.name} is empty`, testLines(request.input).length, 'write it to test them');
      return;
    }
    await patternTest(
      testLines(request.input),
      'grok',
      packPatternReference(request.name),
      request.patterns && request.patterns.length > 0 ? request.patterns : [{ name: request.name, pattern: request.pattern }],
      live,
      (r) => (this.processorResults = r)
    );
  }
}

// "No pattern is chosen: 3 lines of test input, not tested; choose …".
export function untestedNotice(why: string, lines: number, next: string): string {
  return `${why}: ${lines.toLocaleString('en-US')} ${lines === 1 ? 'line' : 'lines'} of test input, not tested; ${next}.`;
}


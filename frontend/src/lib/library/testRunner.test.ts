import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { jsonTest, logfmtTest, patternTest, TestRunner, type LineResult, type TestRequest } from './testRunner.svelte';
import { testLines } from './text';

let shell: MockShell;

// A back end that answers the pattern calls as the real one would for a
// "matches when the line starts with `ok` or with blanks and `at`" pattern:
// per line for the batch (trimmed unless `trimLines` is false), one verdict
// for a single input.
function verdict(text: string) {
  return /^(ok|\s+at)/.test(text) ? { matched: true, parsed: { text }, error: null } : { matched: false, parsed: null, error: 'Pattern did not match' };
}
function installPatternBackend() {
  shell.answer('test_processor_config', (a) =>
    String(a.testInput)
      .split('\n')
      .map((l) => (a.trimLines === false ? l : l.trim()))
      .map((l) => ({ line: l, ...verdict(l) }))
  );
  shell.answer('test_processor_pattern', (a) => verdict(String(a.input)));
}

beforeEach(() => {
  shell = installMockShell();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the json and logfmt tests run in the page', () => {
  it.each<[string, string, LineResult[]]>([
    ['one document over lines', '{\n  "a": 1,\n  "b": [2]\n}\n', [{ line: '{\n  "a": 1,\n  "b": [2]\n}', matched: true, parsed: { a: 1, b: [2] } }]],
    [
      'two documents, one a line',
      '{"a":1}\n\n  {"b":2}  \n',
      [
        { line: '{"a":1}', matched: true, parsed: { a: 1 } },
        { line: '{"b":2}', matched: true, parsed: { b: 2 } }
      ]
    ],
    [
      'a line that is not JSON',
      '{"a":1}\noops',
      [
        { line: '{"a":1}', matched: true, parsed: { a: 1 } },
        { line: 'oops', matched: false, error: 'Invalid JSON' }
      ]
    ],
    // U+FEFF is no White_Space: the line keeps it and is no JSON
    ['a byte-order mark', '\u{feff}{"a":1}\n{"b":2}', [
      { line: '\u{feff}{"a":1}', matched: false, error: 'Invalid JSON' },
      { line: '{"b":2}', matched: true, parsed: { b: 2 } }
    ]]
  ])('json: %s', (_name, input, expected) => {
    expect(jsonTest(input)).toEqual(expected);
  });

  it.each<[string, string, LineResult]>([
    [
      'values stay text, quotes and escapes go, a later key wins',
      'level=info count=42 msg="said \\"hi\\"" level=warn',
      { line: 'level=info count=42 msg="said \\"hi\\"" level=warn', matched: true, parsed: { level: 'warn', count: '42', msg: 'said "hi"' } }
    ],
    ['pairs over several lines make one result', 'a=1\nb=2', { line: 'a=1\nb=2', matched: true, parsed: { a: '1', b: '2' } }],
    ['no pair', 'just text', { line: 'just text', matched: false, error: 'No key=value pairs found' }]
  ])('logfmt: %s', (_name, input, expected) => {
    expect(logfmtTest(input)).toEqual([expected]);
  });
});

describe('pattern tests go out in one call, each line as given', () => {
  it('keeps the lines in order, an indented line with its leading blanks', async () => {
    installPatternBackend();
    const input = 'ok first\n\tat ok.Frame(x)\n \nsecond\n    at other\nok third  \r\n';
    const lines = testLines(input);
    expect(lines).toEqual(['ok first', '\tat ok.Frame(x)', 'second', '    at other', 'ok third']);
    const published: LineResult[][] = [];
    await patternTest(lines, 'grok', '%{GREEDYDATA:x}', [{ name: 'X', pattern: 'y' }], () => true, (r) => published.push(r));
    const batch = shell.calls('test_processor_config');
    expect(batch).toHaveLength(1);
    expect(batch[0].args).toEqual({
      processorType: 'grok',
      pattern: '%{GREEDYDATA:x}',
      additionalPatterns: [{ name: 'X', pattern: 'y' }],
      testInput: 'ok first\n\tat ok.Frame(x)\nsecond\n    at other\nok third',
      trimLines: false
    });
    expect(shell.calls('test_processor_pattern')).toHaveLength(0);
    expect(published).toHaveLength(1);
    expect(published[0].map((r) => [r.line, r.matched])).toEqual([
      ['ok first', true],
      ['\tat ok.Frame(x)', true],
      ['second', false],
      ['    at other', true],
      ['ok third', true]
    ]);
  });

  it('a refused call marks each line; regex calls carry no additional patterns', async () => {
    shell.answer('test_processor_config', () => {
      throw 'Regex parser requires a pattern';
    });
    let out: LineResult[] = [];
    await patternTest(['a', ' b'], 'regex', 'x', [{ name: 'X', pattern: 'y' }], () => true, (r) => (out = r));
    expect(out).toEqual([
      { line: 'a', matched: false, error: 'Parse error: Regex parser requires a pattern' },
      { line: ' b', matched: false, error: 'Parse error: Regex parser requires a pattern' }
    ]);
    expect(shell.calls('test_processor_config')[0].args).not.toHaveProperty('additionalPatterns');
  });

  it('500 indented lines are one call', async () => {
    installPatternBackend();
    const lines = Array.from({ length: 500 }, (_, i) => `  at ${i}`);
    let out: LineResult[] = [];
    await patternTest(lines, 'grok', 'p', undefined, () => true, (r) => (out = r));
    expect(shell.calls('test_processor_config')).toHaveLength(1);
    expect(shell.calls('test_processor_pattern')).toHaveLength(0);
    expect(out.every((r) => r.matched)).toBe(true);
  });
});

describe('TestRunner', () => {
  const processor = (input: string, more: Partial<Extract<TestRequest, { kind: 'processor' }>> = {}): TestRequest => ({
    kind: 'processor',
    type: 'grok',
    pattern: '%{WORD:w}',
    input,
    parseEachLine: true,
    ...more
  });

  it('coalesces edits into one test 500 ms after the last', async () => {
    vi.useFakeTimers();
    installPatternBackend();
    let input = 'a ok';
    const runner = new TestRunner(() => processor(input));
    runner.schedule();
    await vi.advanceTimersByTimeAsync(400);
    input = 'b ok';
    runner.schedule();
    await vi.advanceTimersByTimeAsync(499);
    expect(shell.calls('test_processor_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls('test_processor_config').map((c) => c.args.testInput)).toEqual(['b ok']);
    expect(runner.processorResults.map((r) => r.line)).toEqual(['b ok']);
    expect(runner.testing).toBe(false);
  });

  it('never shows a slow older answer', async () => {
    const runner = new TestRunner(() => null);
    shell.answer('test_processor_config', (a) =>
      String(a.testInput)
        .split('\n')
        .map((l) => ({ line: l, matched: true, parsed: { run: l.startsWith('new') ? 'new' : 'old' } }))
    );
    shell.hold();
    const old = runner.run(processor(Array.from({ length: 8 }, (_, i) => `  old ${i}`).join('\n')));
    await vi.waitFor(() => expect(shell.inFlight).toBe(1));
    const fresh = runner.run(processor('new'));
    // the old run's answer comes first, then the new run's
    shell.release();
    await Promise.all([old, fresh]);
    expect(runner.processorResults).toEqual([{ line: 'new', matched: true, parsed: { run: 'new' }, error: undefined }]);
    expect(shell.calls('test_processor_config')).toHaveLength(2);
    expect(runner.testing).toBe(false);
  });

  it('testing follows the newest run', async () => {
    const runner = new TestRunner(() => null);
    shell.hold();
    shell.answer('preview_pipeline', { entries: [], totalDurationMs: 0 });
    const pipeline: TestRequest = { kind: 'pipeline', rawInput: 'x', pipeline: { id: 'p', name: 'P', steps: [] } };
    const a = runner.run(pipeline);
    const b = runner.run(pipeline);
    expect(runner.testing).toBe(true);
    shell.release();
    await Promise.all([a, b]);
    expect(runner.testing).toBe(false);
  });

  it.each<[string, TestRequest, string]>([
    ['a blank pattern', processor('x', { pattern: '  ' }), 'No pattern is entered: 1 line of test input, not tested; enter one to test them.'],
    [
      'no pack pattern chosen',
      { kind: 'pattern', name: null, pattern: '', input: 'a\n\nb\nc' },
      "No pattern is chosen: 3 lines of test input, not tested; choose one of the pack's patterns to test them."
    ],
    ['a chosen pattern without text', { kind: 'pattern', name: 'P', pattern: ' ', input: 'x\ny' }, 'The pattern P is empty: 2 lines of test input, not tested; write it to test them.']
  ])('%s says what is missing, with no results and without a call', async (_n, request, notice) => {
    const runner = new TestRunner(() => null);
    await runner.run(request);
    expect(runner.processorResults).toEqual([]);
    expect(runner.notice).toBe(notice);
    expect(shell.recorded).toHaveLength(0);
    // A run with a pattern clears it.
    installPatternBackend();
    await runner.run({ kind: 'pattern', name: 'MYPAT', pattern: '\\d+', input: '1' });
    expect(runner.notice).toBeNull();
  });

  it('a pack pattern is tested through a reference capturing into "result"', async () => {
    installPatternBackend();
    const runner = new TestRunner(() => null);
    await runner.run({ kind: 'pattern', name: 'MYPAT', pattern: '\\d+', input: '1 ok\n  2 ok' });
    expect(shell.calls('test_processor_config')[0].args).toMatchObject({
      processorType: 'grok',
      pattern: '%{MYPAT:result}',
      additionalPatterns: [{ name: 'MYPAT', pattern: '\\d+' }],
      testInput: '1 ok\n  2 ok',
      trimLines: false
    });
    expect(shell.calls('test_processor_pattern')).toHaveLength(0);
  });

  it('whole-input mode is one pattern call with the input as typed', async () => {
    installPatternBackend();
    const runner = new TestRunner(() => null);
    await runner.run(processor(' a ok\nb \n', { parseEachLine: false }));
    expect(shell.calls('test_processor_pattern').map((c) => c.args.input)).toEqual([' a ok\nb \n']);
    expect(shell.calls('test_processor_config')).toHaveLength(0);
    expect(runner.processorResults).toHaveLength(1);
  });

  it('a pipeline test shows the entries and the preview error; a refusal becomes the error', async () => {
    const runner = new TestRunner(() => null);
    shell.answer('preview_pipeline', { entries: [{ raw: 'x', matched: false, durationMs: 0, stepTraces: [] }], totalDurationMs: 1, error: 'bad rule' });
    const request: TestRequest = { kind: 'pipeline', rawInput: ' x ', pipeline: { id: 'p', name: 'P', steps: [] } };
    await runner.run(request);
    expect(shell.calls('preview_pipeline')[0].args).toEqual({ request: { rawInput: ' x ', pipeline: { id: 'p', name: 'P', steps: [] } } });
    expect(runner.pipelineResults).toHaveLength(1);
    expect(runner.error).toBe('bad rule');
    shell.answer('preview_pipeline', () => {
      throw 'Processor store locked';
    });
    await runner.run(request);
    expect(runner.pipelineResults).toEqual([]);
    expect(runner.error).toBe('Processor store locked');
  });

  it('a blank input at the timer clears what was shown; reset drops a pending test', async () => {
    vi.useFakeTimers();
    installPatternBackend();
    let input = 'x ok';
    const runner = new TestRunner(() => (input.trim() ? processor(input) : null));
    runner.schedule();
    await vi.advanceTimersByTimeAsync(500);
    expect(runner.processorResults).toHaveLength(1);
    input = '   ';
    runner.schedule();
    await vi.advanceTimersByTimeAsync(500);
    expect(runner.processorResults).toEqual([]);
    input = 'y ok';
    runner.schedule();
    runner.reset();
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.calls('test_processor_config')).toHaveLength(1);
  });
});

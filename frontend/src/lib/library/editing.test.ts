import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LogProcessor, PipelineTemplate } from '$lib/library';
import {
  availableFields,
  canSaveProcessor,
  editorMode,
  examplesEditing,
  fetchUnparsed,
  footerDisabled,
  footerLabel,
  fromTest,
  headerTitle,
  processorFields,
  processorRequest,
  sampleLabel,
  samplesToAdd,
  setMultiline,
  shownPatternType,
  startsCustom,
  stepInfo,
  stepOps
} from './editing';
import { DeleteArming, deleteWording, filterRows, footerCounts, NO_FILTERS, type ListItem } from './listPanel.svelte';
import { isBlank, splitLines, testLines, trim } from './text';
import type { PipelineEntry } from './testRunner.svelte';

afterEach(() => vi.useRealTimers());

describe('modes, headers and footers', () => {
  it.each([
    [{ id: 'b', isBuiltIn: true }, false, 'view', 'View Pipeline: N', null],
    [{ id: '', isBuiltIn: false }, false, 'create', 'Create Pipeline', 'Create Pipeline'],
    [{ id: 'x', isBuiltIn: false }, true, 'create', 'Create Pipeline', 'Create Pipeline'],
    [{ id: 'x', isBuiltIn: false }, false, 'edit', 'Edit Pipeline: N', 'Update Pipeline'],
    [null, false, 'create', 'Create Pipeline', 'Create Pipeline']
  ])('%j creating=%s is %s', (item, creating, mode, title, footer) => {
    const m = editorMode(item, creating);
    expect(m).toBe(mode);
    expect(headerTitle(m, 'Pipeline', 'N')).toBe(title);
    if (footer) expect(footerLabel(m, 'Pipeline')).toBe(footer);
  });

  it.each([
    // mode, can save, saving, unsaved → disabled
    ['edit', true, false, false, true],
    ['edit', true, false, true, false],
    ['create', true, false, false, false],
    ['create', false, false, true, true],
    ['create', true, true, true, true]
  ] as const)('%s can=%s saving=%s unsaved=%s: disabled %s', (mode, can, saving, unsaved, disabled) => {
    expect(footerDisabled(mode, can, saving, unsaved)).toBe(disabled);
  });
});

describe('examples', () => {
  it('Load Example shows 60 characters and "..." for a longer sample', () => {
    const s61 = 'x'.repeat(61);
    expect(sampleLabel(s61)).toBe('x'.repeat(60) + '...');
    expect(sampleLabel('x'.repeat(60))).toBe('x'.repeat(60));
  });

  it.each([
    ['lines, each once, in order', 'a\n\n a \nb', [], false, ['a', 'b']],
    ['nothing new', 'a\nb', ['a', 'b'], false, []],
    ['one multiline sample', ' a\n  b \n', [], true, ['a\n  b']],
    ['a multiline sample already there', 'a\nb', ['a\nb'], true, []]
  ])('Add: %s', (_n, box, existing, multiline, expected) => {
    expect(samplesToAdd(box, existing, multiline)).toEqual(expected);
  });

  it.each([
    ['one new line', 'a\nb', ['b'], false, ['a'], { type: 'success', message: 'Added 1 sample log' }],
    ['two new lines, each once', 'a\nc\na\n\n', ['b'], false, ['a', 'c'], { type: 'success', message: 'Added 2 sample logs' }],
    ['nothing new', ' b \n', ['b'], false, [], { type: 'info', message: 'All lines already in examples' }],
    ['the whole input with a multiline rule', ' a\n  at b\n', [], true, ['a\n  at b'], { type: 'success', message: 'Added multiline sample log' }],
    ['a multiline sample already there', 'a\n  at b', ['a\n  at b'], true, [], { type: 'info', message: 'Sample log already in examples' }],
    ['a blank input with a multiline rule', '  \n', [], true, [], null]
  ])('From Test: %s', (_n, input, existing, multiline, added, toast) => {
    expect(fromTest(input, existing, multiline)).toEqual({ added, toast });
  });

  it("an editor's examples handlers change its fields and mark it changed; From Test adds the new lines", () => {
    let fields = { usageNotes: 'old', sampleLogs: ['x'] };
    let input = 'a\nb';
    let changes = 0;
    const toasts: string[] = [];
    const say = (m: string) => void toasts.push(m);
    const h = examplesEditing(() => fields, () => input, () => changes++, { success: say, info: say });
    // another item shown: the editor's fields are a new object, the handlers follow it
    fields = { usageNotes: 'notes', sampleLogs: ['a'] };
    h.onNotesChange('');
    h.onSamplesAdd(['c']);
    h.onSampleRemove(0);
    expect([fields, changes]).toEqual([{ usageNotes: '', sampleLogs: ['c'] }, 3]);
    h.onFromTest();
    expect([fields.sampleLogs, changes, toasts]).toEqual([['c', 'a', 'b'], 4, ['Added 2 sample logs']]);
    input = 'b';
    h.onFromTest();
    expect([fields.sampleLogs, changes, toasts.at(-1)]).toEqual([['c', 'a', 'b'], 4, 'All lines already in examples']);
  });
});

describe('Fetch Unparsed', () => {
  const toasts = () => {
    const out: [string, string][] = [];
    const t = (type: string) => (m: string) => out.push([type, m]);
    return { out, api: { success: t('success'), error: t('error'), info: t('info'), warning: t('warning') } };
  };

  it.each<[string, string | null, () => Promise<string[]>, string | null, [string, string]]>([
    ['no tab', null, async () => ['x'], null, ['warning', 'No active tab to fetch logs from']],
    ['no unparsed line', 't1', async () => [], null, ['info', 'No unparsed logs found in this tab']],
    ['two lines', 't1', async () => ['a', 'b'], 'a\nb', ['success', 'Fetched 2 unparsed log samples']],
    [
      'a failure',
      't1',
      async () => {
        throw new Error('Tab t1 not found');
      },
      null,
      ['error', 'Failed to fetch logs: Tab t1 not found']
    ]
  ])('%s', async (_n, tab, lines, text, toast) => {
    const t = toasts();
    const source = { unparsedLines: vi.fn(lines) };
    expect(await fetchUnparsed(tab, source, t.api)).toBe(text);
    expect(t.out).toEqual([toast]);
    if (tab) expect(source.unparsedLines).toHaveBeenCalledWith(tab, 20);
  });
});

describe('the pipeline editor\'s operations', () => {
  const base: PipelineTemplate = {
    id: 'p',
    name: 'P',
    isBuiltIn: false,
    steps: [
      { processorId: 'one', stopOnSuccess: true },
      { processorId: 'two', stopOnSuccess: false, inputFromField: 'content' },
      { processorId: 'three', stopOnSuccess: true }
    ]
  };
  const ids = (p: PipelineTemplate) => p.steps.map((s) => s.processorId);

  it('edits steps as copies', () => {
    expect(ids(stepOps.move(base, 2, 0))).toEqual(['three', 'one', 'two']);
    expect(ids(stepOps.move(base, 0, 2))).toEqual(['two', 'three', 'one']);
    expect(ids(stepOps.add(base))).toEqual(['one', 'two', 'three', '00000000-0000-0000-0000-000000000001']);
    expect(ids(stepOps.remove(base, 1))).toEqual(['one', 'three']);
    expect(stepOps.toggleStop(base, 1).steps[1].stopOnSuccess).toBe(true);
    expect(stepOps.inputFrom(base, 1, '').steps[1].inputFromField).toBeNull();
    expect(stepOps.toggleEmbed(base, 1).steps[1].replaceInputField).toBe(true);
    expect(stepOps.processor(base, 0, 'x').steps[0].processorId).toBe('x');
    expect(ids(base)).toEqual(['one', 'two', 'three']);
  });

  it('ticking multiline again restores the default rule, not the edited one', () => {
    const on = setMultiline(base, true);
    expect(on.multilineRule).toEqual({ startPattern: '^\\d{4}-\\d{2}-\\d{2}', patternType: 'grok', includeBlankLines: true, timeoutMs: 100 });
    const edited = { ...on, multilineRule: { ...on.multilineRule!, startPattern: 'x' } };
    expect(setMultiline(edited, false).multilineRule).toBeNull();
    expect(setMultiline(setMultiline(edited, false), true).multilineRule?.startPattern).toBe('^\\d{4}-\\d{2}-\\d{2}');
    expect([shownPatternType({ startPattern: 'x' }), shownPatternType({ startPattern: 'x', patternType: 'regex' })]).toEqual(['grok', 'regex']);
  });

  it('offers the fields the steps before produced, and a field outside them as typed', () => {
    const trace = (fields: unknown) => ({ processorId: 'x', processorName: 'X', processorType: 'json', matched: true, parsedFields: fields, durationMs: 0 });
    const results = [
      { raw: 'a', matched: true, durationMs: 0, stepTraces: [trace({ level: 1, content: 'c' }), trace({ deep: 1 })] },
      { raw: 'b', matched: false, durationMs: 0, stepTraces: [trace(null), trace({ other: 1 })] }
    ] as PipelineEntry[];
    expect(availableFields(results, 0)).toEqual([]);
    expect(availableFields(results, 1)).toEqual(['content', 'level']);
    expect(availableFields(results, 2)).toEqual(['content', 'deep', 'level', 'other']);
    expect(availableFields([], 1)).toEqual([]);
    expect(startsCustom('payload', ['content', 'level'])).toBe(true);
    expect(startsCustom('content', ['content'])).toBe(false);
    expect(startsCustom(null, [])).toBe(false);
  });

  it.each([
    ['00000000-0000-0000-0001-000000000001', 'regex', 'Kubernetes CRI log format'],
    ['custom-json', 'json', 'Parses JSON objects into structured fields'],
    ['custom-logfmt', 'logfmt', 'Parses key=value pairs']
  ])('%s tells what it does', (id, type, description) => {
    expect(stepInfo({ id, name: 'n', type, isBuiltIn: false } as LogProcessor)?.description).toBe(description);
  });

  it('a grok step shows its pattern; a missing processor nothing', () => {
    expect(stepInfo({ id: 'g', name: 'g', type: 'grok', pattern: '%{IP:ip}', isBuiltIn: false })).toEqual({ description: '', pattern: '%{IP:ip}' });
    expect(stepInfo(undefined)).toBeNull();
  });
});

describe('the processor editor\'s rules', () => {
  it.each([
    ['a name and a pattern', 'n', 'grok', '%{IP:ip}', true],
    ['a blank pattern', 'n', 'grok', '  ', false],
    ['json needs no pattern', 'n', 'json', '', true],
    ['a blank name', ' ', 'logfmt', '', false]
  ] as const)('can save: %s', (_n, name, type, pattern, can) => {
    expect(canSaveProcessor({ name, type, pattern })).toBe(can);
  });

  it('a stored grok processor goes back with its own sub-patterns; a new one without an id', () => {
    const stored: LogProcessor = {
      id: 'g1',
      name: 'G',
      type: 'grok',
      pattern: '%{MINE:m}',
      additional_patterns: [{ name: 'MINE', pattern: '\\d+' }],
      isBuiltIn: false,
      sampleLogs: ['1'],
      usageNotes: '  '
    };
    const fields = { ...processorFields(stored), name: ' G2 ', description: '  ' };
    expect(processorRequest(stored, fields)).toEqual({
      id: 'g1',
      name: 'G2',
      description: null,
      type: 'grok',
      pattern: '%{MINE:m}',
      additional_patterns: [{ name: 'MINE', pattern: '\\d+' }],
      sampleLogs: ['1'],
      usageNotes: null
    });
    const fresh = processorRequest(null, { ...processorFields(null), name: 'J', type: 'json', pattern: 'ignored' });
    expect(fresh).toEqual({ name: 'J', description: null, type: 'json', usageNotes: null });
    // a built-in is never sent with its id
    expect(processorRequest({ ...stored, isBuiltIn: true }, fields)).not.toHaveProperty('id');
  });
});

describe('list panels', () => {
  const row = (id: string, more: Partial<ListItem> = {}): ListItem => ({ id, name: id, isBuiltIn: false, createdAt: '2026-01-01', ...more });
  const rows = [
    row('b-old', { isBuiltIn: true, createdAt: '2020-01-01' }),
    row('c-new', { createdAt: '2026-03-01', type: 'grok' }),
    row('c-old', { createdAt: '2025-01-01', description: 'Handles NGINX access', type: 'regex' }),
    row('b-new', { isBuiltIn: true, createdAt: '2021-01-01', patterns: ['JAVASTACK'] })
  ];
  const ids = (r: ListItem[]) => r.map((x) => x.id);

  it.each([
    ['no filter: custom first, each group by date', NO_FILTERS, ['c-old', 'c-new', 'b-old', 'b-new']],
    ['built-ins hidden', { ...NO_FILTERS, showBuiltIn: false }, ['c-old', 'c-new']],
    ['the second filter', { ...NO_FILTERS, second: 'grok' }, ['c-new']],
    ['search in descriptions, any case', { ...NO_FILTERS, search: 'nginx' }, ['c-old']],
    ['search in pattern names', { ...NO_FILTERS, search: 'javastack' }, ['b-new']],
    ['nothing found', { ...NO_FILTERS, search: 'zzz' }, []]
  ])('%s', (_n, filters, expected) => {
    const shown = filterRows(rows, filters, (r) => r.type as string, (r) => (r.patterns as string[]) ?? []);
    expect(ids(shown)).toEqual(expected);
    // the custom count ignores the filters
    expect(footerCounts(rows, shown)).toEqual({ shown: `${expected.length} shown`, custom: '2 custom' });
  });

  it('arms for 3 seconds; a second click within them confirms', () => {
    vi.useFakeTimers();
    const arming = new DeleteArming();
    expect(arming.click('a')).toBe(false);
    expect(arming.armedId).toBe('a');
    vi.advanceTimersByTime(2999);
    expect(arming.click('a')).toBe(true);
    expect(arming.armedId).toBeNull();
    expect(arming.click('a')).toBe(false);
    vi.advanceTimersByTime(3000);
    expect(arming.armedId).toBeNull();
    expect(arming.click('a')).toBe(false);
    // another row's click arms that row instead
    expect(arming.click('b')).toBe(false);
    expect(arming.armedId).toBe('b');
  });

  it.each([
    ['pipeline', [{ name: 'Tab A', kind: 'tab' }, { name: 'Tab B', kind: 'tab' }], 'Delete Pipeline?', ' is used by 2 tabs. Deleting it may cause errors.', 'Force Delete'],
    ['processor', [{ name: 'P', kind: 'pipeline' }], 'Delete Processor?', ' is used by 1 pipeline. Deleting it may cause errors.', 'Force Delete'],
    ['pack', [{ name: 'X', kind: 'processor' }, { name: 'Y', kind: 'processor' }], 'Delete Pattern Pack?', ' is used by 2 processors. Deleting it may cause errors.', 'Force Delete'],
    ['pipeline', [], 'Delete Pipeline?', '?', 'Delete']
  ] as const)('the %s dialog for %j', (kind, dependents, title, after, confirm) => {
    const w = deleteWording(kind, dependents);
    expect([w.title, w.after, w.confirm, w.usedBy]).toEqual([title, after, confirm, dependents.map((d) => d.name)]);
  });
});

describe('lines and blanks as the back end sees them', () => {
  it.each([
    ['a\r\nb\n', ['a', 'b']],
    ['a\n\nb', ['a', '', 'b']],
    ['', []],
    ['\n', ['']]
  ])('splitLines(%j)', (text, lines) => {
    expect(splitLines(text)).toEqual(lines);
  });

  it('trims White_Space only', () => {
    expect(trim('\u{3000}\u00a0 x \u2028')).toBe('x');
    expect(trim('\u{feff}x')).toBe('\u{feff}x');
    expect([isBlank(' \u{2003}\t'), isBlank('\u{feff}')]).toEqual([true, false]);
    expect(testLines('  at x \t\n\u00a0\n y')).toEqual(['  at x', ' y']);
  });
});

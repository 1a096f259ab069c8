import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LogProcessor, PipelineTemplate } from '$lib/library';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { PipelinesStore } from '$lib/stores/pipelines.svelte';
import { ProcessorsStore } from '$lib/stores/processors.svelte';
import { PipelineConfigWindow, clampColumn } from './configWindow.svelte';
import { PIPELINE_INPUTS_KEY, PROCESSOR_INPUTS_KEY } from './testInputs';
import type { LibrarySlots } from './slots';

const JSON_ID = '00000000-0000-0000-0000-000000000001';
const pipe = (id: string, more: Partial<PipelineTemplate> = {}): PipelineTemplate => ({
  id,
  name: `Pipe ${id}`,
  steps: [{ processorId: JSON_ID, stopOnSuccess: true }],
  isBuiltIn: false,
  ...more
});
const proc = (id: string, more: Partial<LogProcessor> = {}): LogProcessor => ({ id, name: `Proc ${id}`, type: 'grok', pattern: '%{WORD:w}', isBuiltIn: false, ...more });

interface Toasted {
  type: string;
  message: string;
}

let shell: MockShell;
let toasts: Toasted[];
let slots: LibrarySlots;

const made: PipelineConfigWindow[] = [];

function makeWindow() {
  toasts = [];
  const t = (type: string) => (message: string) => toasts.push({ type, message });
  slots = { startup: [] };
  const win = new PipelineConfigWindow({
    pipelines: new PipelinesStore(),
    processors: new ProcessorsStore(),
    toast: { success: t('success'), error: t('error'), info: t('info'), warning: t('warning') },
    slots,
    uuid: () => 'fresh-id',
    now: () => '2026-01-01T00:00:00Z'
  });
  made.push(win);
  return win;
}

async function ready(win: PipelineConfigWindow, query: { id?: string; tabId?: string } = {}) {
  await win.start(query);
  expect(win.phase).toBe('ready');
}

beforeEach(() => {
  shell = installMockShell({
    list_pipelines: [pipe('p1'), pipe('p2'), pipe('b1', { isBuiltIn: true })],
    list_processors: [proc('r1'), proc('r2', { type: 'regex', pattern: '(?<a>x)' }), proc(JSON_ID, { type: 'json', pattern: undefined, isBuiltIn: true })],
    preview_pipeline: { entries: [{ raw: 'x', matched: true, parsed: { a: 1 }, durationMs: 0, stepTraces: [] }], totalDurationMs: 0 },
    test_processor_config: (a: Record<string, unknown>) => String(a.testInput).split('\n').map((line) => ({ line, matched: true, parsed: {} }))
  });
});
afterEach(() => {
  // (windows listen on the page's one shell: none may outlive its case)
  for (const w of made.splice(0)) w.teardown();
  vi.useRealTimers();
});

describe('start-up', () => {
  it('asks for the active tab, races the loads and selects the pipeline the query names', async () => {
    const win = makeWindow();
    let hooked = 0;
    slots.startup.push(async () => void hooked++);
    await ready(win, { id: 'p2' });
    expect(hooked).toBe(1);
    expect(shell.calls('plugin:event|emit').map((c) => c.args.event)).toContain('request-active-tab');
    await vi.waitFor(() => expect(win.workingCopy?.id).toBe('p2'));
    // an id the store does not hold: the placeholder
    const other = makeWindow();
    await ready(other, { id: 'nope' });
    expect(other.centre).toBe('placeholder');
  });

  it('follows the main window\'s tab only when the query gave none', async () => {
    const free = makeWindow();
    await ready(free);
    shell.fireEvent('active-tab-changed', { tabId: 't9' });
    expect(free.activeTabId).toBe('t9');
    const pinned = makeWindow();
    await ready(pinned, { tabId: 't1' });
    shell.fireEvent('active-tab-changed', { tabId: 't9' });
    expect(pinned.activeTabId).toBe('t1');
  });

  it('refreshes its lists when a window announces a library change, until teardown', async () => {
    const win = makeWindow();
    await ready(win);
    const count = () => [shell.calls('list_processors').length, shell.calls('list_pipelines').length];
    const [p0, q0] = count();
    shell.fireEvent('processor-updated', { processor: { id: 'x' } });
    shell.fireEvent('pipeline-updated', { pipeline: { id: 'y' } });
    await vi.waitFor(() => expect(count()).toEqual([p0 + 1, q0 + 1]));
    win.teardown();
    shell.fireEvent('processor-updated', { processor: { id: 'x' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(count()).toEqual([p0 + 1, q0 + 1]);
  });

  it('fails after 10 seconds when a load never ends', async () => {
    vi.useFakeTimers();
    const win = makeWindow();
    slots.startup.push(() => new Promise(() => {}));
    const started = win.start();
    await vi.advanceTimersByTimeAsync(10_000);
    await started;
    expect(win.phase).toBe('failed');
    expect(win.failure).toBe('Initialization timeout after 10 seconds');
    // a failing hook fails it at once
    const other = makeWindow();
    slots.startup.push(() => Promise.reject(new Error('LLM settings unreadable')));
    await other.start();
    expect(other.failure).toBe('LLM settings unreadable');
  });
});

describe('the selection table', () => {
  it('select a pipeline: a copy to edit, its saved input, a test scheduled', async () => {
    localStorage.setItem(PIPELINE_INPUTS_KEY, JSON.stringify({ p1: 'line one' }));
    const win = makeWindow();
    await ready(win);
    win.selectProcessor((await win.processors.get('r1'))!);
    await win.selectPipeline(win.pipelines.get('p1')!);
    expect(win.centre).toBe('pipeline');
    expect(win.workingCopy).toEqual(win.savedPipeline);
    expect(win.workingCopy).not.toBe(win.savedPipeline);
    expect([win.creatingPipeline, win.unsavedPipeline, win.selectedProcessor]).toEqual([false, false, null]);
    expect(win.testInput).toBe('line one');
    expect(win.runner.scheduled).toBe(true);
  });

  it('new pipeline: one JSON step, unsaved, nothing scheduled', async () => {
    const win = makeWindow();
    await ready(win);
    await win.newPipeline();
    expect(win.workingCopy).toMatchObject({
      id: 'fresh-id',
      name: 'New Pipeline',
      description: '',
      steps: [{ processorId: JSON_ID, stopOnSuccess: true }],
      multilineRule: null,
      isBuiltIn: false,
      createdAt: '2026-01-01T00:00:00Z'
    });
    expect([win.creatingPipeline, win.unsavedPipeline, win.savedPipeline, win.editorKey]).toEqual([true, true, null, 'pipeline:new']);
    expect(win.runner.scheduled).toBe(false);
  });

  it('asks before dropping unsaved pipeline edits; declining keeps copy, input and results', async () => {
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    win.pipelineChanged({ ...win.workingCopy!, name: 'edited' });
    win.setTestInput('sample');
    await win.runner.fire();
    expect(win.runner.pipelineResults).toHaveLength(1);

    const declined = win.selectPipeline(win.pipelines.get('p2')!);
    expect(win.discardOpen).toBe(true);
    win.answerDiscard(false);
    expect(await declined).toBe(false);
    expect([win.workingCopy?.name, win.testInput, win.runner.pipelineResults.length]).toEqual(['edited', 'sample', 1]);

    const accepted = win.newPipeline();
    win.answerDiscard(true);
    expect(await accepted).toBe(true);
    expect(win.creatingPipeline).toBe(true);
    // the edited pipeline's input was kept for it
    expect(win.inputs.pipelines.p1).toBe('sample');
  });

  it('choosing a processor or a pack with unsaved pipeline edits asks first', async () => {
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    win.pipelineChanged({ ...win.workingCopy!, name: 'edited' });
    const declined = win.selectProcessor(win.processors.get('r2')!);
    expect(win.discardOpen).toBe(true);
    win.answerDiscard(false);
    expect(await declined).toBe(false);
    expect([win.centre, win.workingCopy?.name]).toEqual(['pipeline', 'edited']);
    const accepted = win.selectProcessor(win.processors.get('r2')!);
    win.answerDiscard(true);
    expect(await accepted).toBe(true);
    expect([win.centre, win.workingCopy, win.testPattern, win.testType]).toEqual(['processor', null, '(?<a>x)', 'regex']);
    // A clean processor editor is left without a question.
    void win.selectPack({ id: 'k1', name: 'K', isBuiltIn: false });
    expect(win.discardOpen).toBe(false);
    expect([win.centre, win.selectedProcessor, win.editorKey]).toEqual(['pack', null, 'pack:k1']);
  });

  it.each([
    ['closing a new processor', (w: PipelineConfigWindow) => (w.newProcessor(), () => w.processorCancelled())],
    ['closing a pack', (w: PipelineConfigWindow) => (w.selectPack({ id: 'k1', name: 'K', isBuiltIn: false }), () => w.packCancelled())],
    ['choosing a pipeline over a new pack', (w: PipelineConfigWindow) => (w.newPack(), () => w.selectPipeline(w.pipelines.get('p1')!))],
    ['a new pipeline over a processor', (w: PipelineConfigWindow) => (w.selectProcessor(w.processors.get('r2')!), () => w.newPipeline())]
  ])('%s with unsaved editor changes asks; declining keeps the editor', async (_, open) => {
    const win = makeWindow();
    await ready(win);
    const leave = open(win);
    const centre = win.centre;
    const key = win.editorKey;
    win.editorChanged(true);
    const declined = leave();
    expect(win.discardOpen).toBe(true);
    win.answerDiscard(false);
    expect(await declined).toBe(false);
    expect([win.centre, win.editorKey, win.editorUnsaved]).toEqual([centre, key, true]);
    const accepted = leave();
    expect(win.discardOpen).toBe(true);
    win.answerDiscard(true);
    expect(await accepted).toBe(true);
    expect(win.centre).not.toBe(centre);
    expect(win.editorUnsaved).toBe(false);
  });

  it('closing an edited pipeline asks; an item deleted under its editor closes it without asking', async () => {
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    win.pipelineChanged({ ...win.workingCopy!, name: 'edited' });
    const closing = win.closePipeline();
    expect(win.discardOpen).toBe(true);
    win.answerDiscard(false);
    expect(await closing).toBe(false);
    expect(win.workingCopy?.name).toBe('edited');
    win.itemDeleted('pipeline', 'p1');
    expect([win.discardOpen, win.workingCopy]).toEqual([false, null]);
  });

  it.each([
    ['processor', '__new__', (w: PipelineConfigWindow) => w.newProcessor()],
    ['processor', 'r1', (w: PipelineConfigWindow) => w.selectProcessor(w.processors.get('r1')!)]
  ])('the processor map keeps the input of %s %s', async (_kind, key, open) => {
    localStorage.setItem(PROCESSOR_INPUTS_KEY, JSON.stringify({ [key]: 'stored text' }));
    const win = makeWindow();
    await ready(win);
    open(win);
    expect(win.testInput).toBe('stored text');
    win.setTestInput('typed text');
    win.processorCancelled();
    expect([win.centre, win.testInput]).toEqual(['placeholder', '']);
    expect(JSON.parse(localStorage.getItem(PROCESSOR_INPUTS_KEY)!)[key]).toBe('typed text');
  });

  it('writes the inputs when typing rests for 500 ms, at once on a change of selection and at teardown', async () => {
    vi.useFakeTimers();
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    for (const text of ['a', 'ab', 'abc', 'abcd']) {
      win.setTestInput(text);
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(writes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(writes).toHaveBeenCalledTimes(2);
    expect(JSON.parse(localStorage.getItem(PIPELINE_INPUTS_KEY)!)).toEqual({ p1: 'abcd' });
    win.setTestInput('abcde');
    win.teardown();
    expect(JSON.parse(localStorage.getItem(PIPELINE_INPUTS_KEY)!)).toEqual({ p1: 'abcde' });
  });

  it('a refused write only warns', async () => {
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    win.setTestInput('x'.repeat(100));
    expect(() => win.closePipeline()).not.toThrow();
    expect(warn).toHaveBeenCalledWith('Failed to save test inputs to localStorage:', expect.any(DOMException));
  });

  it('the processor test follows the editor\'s pattern and type, with the stored additional patterns', async () => {
    const win = makeWindow();
    await ready(win);
    const extra = [{ name: 'MINE', pattern: '\\d+' }];
    win.selectProcessor(proc('g1', { additional_patterns: extra }));
    win.setTestInput('x');
    expect(win.nextTest()).toMatchObject({ kind: 'processor', type: 'grok', pattern: '%{WORD:w}', additionalPatterns: extra, parseEachLine: true });
    win.processorPatternChanged('%{MINE:n}', 'grok');
    win.setParseEachLine(false);
    expect(win.nextTest()).toMatchObject({ pattern: '%{MINE:n}', parseEachLine: false });
    win.processorPatternChanged('', 'json');
    expect(win.nextTest()).toMatchObject({ type: 'json', additionalPatterns: undefined });
  });

  it('a pack test never takes a pattern chosen in another editor', async () => {
    const win = makeWindow();
    await ready(win);
    win.selectPack({ id: 'k1', name: 'K', isBuiltIn: false });
    win.setTestInput('abc');
    win.patternChosen('\\w+', 'WORDS');
    expect(win.nextTest()).toEqual({ kind: 'pattern', name: 'WORDS', pattern: '\\w+', input: 'abc' });
    expect(win.testPatternName).toBe('WORDS');
    win.selectPack({ id: 'k2', name: 'K2', isBuiltIn: false });
    expect(win.testInput).toBe('abc');
    expect(win.nextTest()).toEqual({ kind: 'pattern', name: null, pattern: '', input: 'abc' });
    win.newPack();
    expect([win.testInput, win.editorKey]).toEqual(['', 'pack:new']);
  });

  it('pack saved: the pack store refreshed, the pack selected, the others told; cancelled: nothing left', async () => {
    const win = makeWindow();
    const packs = { refresh: vi.fn(async () => {}) };
    slots.packStore = packs;
    await ready(win);
    win.newPack();
    win.setTestInput('x');
    await win.packSaved({ id: 'k9', name: 'K9', isBuiltIn: false });
    expect(packs.refresh).toHaveBeenCalledTimes(1);
    expect([win.selectedPack?.id, win.creatingPack, win.editorKey]).toEqual(['k9', false, 'pack:k9']);
    await vi.waitFor(() => expect(shell.calls('plugin:event|emit').find((c) => c.args.event === 'grok-pack-updated')?.args.payload).toEqual({ pack: { id: 'k9', name: 'K9', isBuiltIn: false } }));
    win.packCancelled();
    expect([win.centre, win.testInput, win.runner.scheduled]).toEqual(['placeholder', '', false]);
  });

  it('a blank input schedules nothing on selection and never tests', async () => {
    const win = makeWindow();
    await ready(win);
    await win.selectPipeline(win.pipelines.get('p1')!);
    expect(win.runner.scheduled).toBe(false);
    win.setTestInput(' \n\t ');
    expect(win.nextTest()).toBeNull();
  });

  it('deleting the item in the editor clears the selection', async () => {
    const win = makeWindow();
    await ready(win);
    win.selectProcessor(win.processors.get('r1')!);
    win.itemDeleted('processor', 'r2');
    expect(win.centre).toBe('processor');
    win.itemDeleted('processor', 'r1');
    expect(win.centre).toBe('placeholder');
    await win.selectPipeline(win.pipelines.get('p1')!);
    win.itemDeleted('pipeline', 'p1');
    expect(win.centre).toBe('placeholder');
  });

  it('tutorial and columns', async () => {
    const win = makeWindow();
    await ready(win);
    win.startTutorial();
    expect(win.centre).toBe('tutorial');
    win.tutorialSample('2024-11-30 INFO hi');
    expect([win.testInput, win.runner.scheduled]).toEqual(['2024-11-30 INFO hi', true]);
    win.tutorialClosed();
    expect(win.centre).toBe('placeholder');
    expect([clampColumn(100), clampColumn(333.4), clampColumn(900)]).toEqual([240, 333, 500]);
  });
});

describe('saving', () => {
  it('a new pipeline goes without an id and comes back with the stored one', async () => {
    const win = makeWindow();
    await ready(win);
    shell.answer('save_pipeline_template', (a) => ({ ...(a.request as object), id: 'stored-id', isBuiltIn: false, createdAt: 'c', updatedAt: 'u' }));
    await win.newPipeline();
    win.setTestInput('sample');
    expect(await win.savePipeline()).toBe(true);
    const request = shell.calls('save_pipeline_template')[0].args.request as Record<string, unknown>;
    expect(request).not.toHaveProperty('id');
    expect(request).toMatchObject({ name: 'New Pipeline', steps: [{ processorId: JSON_ID, stopOnSuccess: true }], multilineRule: null, sampleLogs: [] });
    expect([win.workingCopy?.id, win.creatingPipeline, win.unsavedPipeline, win.editorKey]).toEqual(['stored-id', false, false, 'pipeline:stored-id']);
    expect(toasts).toEqual([{ type: 'success', message: 'Pipeline saved' }]);
    await vi.waitFor(() => expect(shell.calls('plugin:event|emit').some((c) => c.args.event === 'pipeline-updated')).toBe(true));
    expect(win.pipelines.get('stored-id')).toBeDefined();
  });

  it('a failed save toasts the back end\'s text and keeps the edits', async () => {
    const win = makeWindow();
    await ready(win);
    shell.answer('save_pipeline_template', () => {
      throw 'Failed to create temporary file at /x/pipelines.tmp: Is a directory';
    });
    await win.selectPipeline(win.pipelines.get('p1')!);
    win.pipelineChanged({ ...win.workingCopy!, name: 'edited' });
    expect(await win.savePipeline()).toBe(false);
    expect(toasts).toEqual([{ type: 'error', message: 'Failed to create temporary file at /x/pipelines.tmp: Is a directory' }]);
    expect([win.workingCopy?.name, win.unsavedPipeline]).toEqual(['edited', true]);
    expect(win.pipelines.error).toContain('Failed to create temporary file');
  });

  it('edits made while a save is on its way stay unsaved', async () => {
    const win = makeWindow();
    await ready(win);
    shell.answer('save_pipeline_template', (a) => ({ ...(a.request as object), id: 'stored-id', isBuiltIn: false }));
    await win.newPipeline();
    shell.hold();
    const saving = win.savePipeline();
    win.pipelineChanged({ ...win.workingCopy!, name: 'typed meanwhile' });
    shell.release();
    await saving;
    expect([win.workingCopy?.id, win.workingCopy?.name, win.unsavedPipeline, win.creatingPipeline]).toEqual(['stored-id', 'typed meanwhile', true, false]);
  });

  it('a new processor saved: the store refreshed, the editor closed, the others told', async () => {
    const win = makeWindow();
    await ready(win);
    win.newProcessor();
    const before = shell.calls('list_processors').length;
    await win.newProcessorSaved(proc('r9'));
    expect(shell.calls('list_processors').length).toBe(before + 1);
    expect(win.centre).toBe('placeholder');
    await vi.waitFor(() => expect(shell.calls('plugin:event|emit').find((c) => c.args.event === 'processor-updated')?.args.payload).toEqual({ processor: proc('r9') }));
  });
});

describe('import', () => {
  it('refreshes every store and sums up; a failure is toasted; a second press waits', async () => {
    toasts = [];
    let answer: Promise<unknown> = Promise.resolve({ createdCount: 2, reusedCount: 1, skippedCount: 0 });
    const packs = { refresh: vi.fn(async () => {}) };
    const win = new PipelineConfigWindow({
      pipelines: new PipelinesStore(),
      processors: new ProcessorsStore(),
      toast: { success: (m) => toasts.push({ type: 'success', message: m }), error: (m) => toasts.push({ type: 'error', message: m }), info: () => 0, warning: () => 0 },
      slots: { startup: [], packStore: packs },
      importFromFile: () => answer as never
    });
    made.push(win);
    await ready(win);
    const version = win.libraryVersion;
    const first = win.importItems();
    void win.importItems();
    await first;
    expect(packs.refresh).toHaveBeenCalledTimes(1);
    expect(win.libraryVersion).toBe(version + 1);
    expect(toasts).toEqual([{ type: 'success', message: 'Created 2 items, Reused 1 existing' }]);
    answer = Promise.resolve(null);
    await win.importItems();
    expect(toasts).toHaveLength(1);
    answer = Promise.reject(new Error('Failed to read file: denied'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await win.importItems();
    expect(toasts[1]).toEqual({ type: 'error', message: 'Import failed: Failed to read file: denied' });
    expect(win.importing).toBe(false);
  });
});

// The tab pipeline editor: one tab's own pipeline, edited in place. Every
// change is sent to that tab at once, one after another (a change made
// while one is on its way waits, and only the newest waiting change is
// sent), and announced so the main window keeps the tab's record and
// parses the tab again. At start the page only reads the stored tab list:
// the main window owns the tabs.

import * as log from '$lib/log';
import { emit as defaultEmit, errorText, invoke } from '$lib/shell';
import { STORE_KEYS, storeService } from '$lib/store';
import { buildDefaultLogPipeline, type LogPipeline, type MultilineRule } from '$lib/library';
import { processorsStore as defaultProcessors, type ProcessorsStore } from '$lib/stores/processors.svelte';
import type { PipelineEntry, PipelinePreview } from '$lib/library/testRunner.svelte';
import { readText, TextSlot } from '$lib/library/testInputs';
import { isBlank } from '$lib/library/text';
import type { TabRecord } from '$lib/tabs/types';

export const NO_TAB = 'No tab ID provided';
export const FIXED_INPUT_FIELDS = ['content', 'log', 'message', 'msg', 'body'] as const;
export const DEFAULT_RULE: MultilineRule = { startPattern: '%{TIMESTAMP_ISO8601}', patternType: 'grok', includeBlankLines: false, timeoutMs: 100 };
export const AUTO_TEST_DELAY_MS = 100;

export function testInputKey(pipelineId: string | null | undefined): string {
  return `pipeline-test-input:${pipelineId || 'default'}`;
}

// The stored tab records, read only.
export async function readTabRecords(): Promise<Map<string, TabRecord>> {
  const stored = await storeService().get<{ tabs?: unknown }>(STORE_KEYS.tabsState);
  const map = new Map<string, TabRecord>();
  if (!stored || !Array.isArray(stored.tabs)) return map;
  for (const pair of stored.tabs) {
    if (Array.isArray(pair) && typeof pair[0] === 'string' && pair[1] && typeof pair[1] === 'object') map.set(pair[0], { ...(pair[1] as TabRecord), id: pair[0] });
  }
  return map;
}

// The input select's options: raw log, the fixed names, and a step's own
// field when it is none of them (so it is shown, and kept).
export function inputOptions(field: string | null | undefined): { value: string; label: string }[] {
  const out = [{ value: '', label: 'raw log' }, ...FIXED_INPUT_FIELDS.map((f) => ({ value: f, label: f }))];
  if (field && !(FIXED_INPUT_FIELDS as readonly string[]).includes(field)) out.push({ value: field, label: field });
  return out;
}

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export interface TabEditorDeps {
  processors?: ProcessorsStore;
  readTabs?: () => Promise<Map<string, TabRecord>>;
  setTabPipeline?: (tabId: string, pipeline: LogPipeline) => Promise<unknown>;
  preview?: (request: { rawInput: string; pipeline: LogPipeline }) => Promise<PipelinePreview>;
  emit?: (event: string, payload: unknown) => Promise<void>;
}

export class TabPipelineEditor {
  phase = $state<'loading' | 'ready' | 'failed'>('loading');
  failure = $state('');
  tabId: string | null = null;
  tabName = $state('');
  pipeline = $state.raw<LogPipeline>(buildDefaultLogPipeline());
  managerOpen = $state(false);

  testInput = $state('');
  results = $state.raw<PipelineEntry[]>([]);
  testError = $state<string | null>(null);
  testing = $state(false);

  readonly processors: ProcessorsStore;
  private readonly readTabs: () => Promise<Map<string, TabRecord>>;
  private readonly setTabPipeline: (tabId: string, pipeline: LogPipeline) => Promise<unknown>;
  private readonly preview: (request: { rawInput: string; pipeline: LogPipeline }) => Promise<PipelinePreview>;
  private readonly emit: (event: string, payload: unknown) => Promise<void>;

  // The change on its way to the tab, and the newest one waiting behind it.
  private sending: Promise<void> | null = null;
  private waiting: LogPipeline | null = null;
  private readonly saved = new TextSlot();
  private inputKey = '';
  private testTimer: ReturnType<typeof setTimeout> | null = null;
  private testRun = 0;
  private torn = false;

  constructor(deps: TabEditorDeps = {}) {
    this.processors = deps.processors ?? defaultProcessors;
    this.readTabs = deps.readTabs ?? readTabRecords;
    this.setTabPipeline = deps.setTabPipeline ?? ((tabId, pipeline) => invoke('set_tab_pipeline', { tabId, pipeline }));
    this.preview = deps.preview ?? ((request) => invoke<PipelinePreview>('preview_pipeline', { request }));
    this.emit = deps.emit ?? defaultEmit;
  }

  async start(tabId: string | null): Promise<void> {
    await this.processors.refresh();
    if (!tabId) return this.fail(NO_TAB);
    let record: TabRecord | undefined;
    try {
      record = (await this.readTabs()).get(tabId);
    } catch (error) {
      return this.fail(errorText(error));
    }
    if (!record) return this.fail(`Tab not found: ${tabId}`);
    this.tabId = tabId;
    this.tabName = record.name;
    this.pipeline = record.pipeline && Array.isArray(record.pipeline.steps) ? copy(record.pipeline) : buildDefaultLogPipeline();
    this.loadTestInput();
    this.phase = 'ready';
  }

  private fail(message: string): void {
    this.failure = message;
    this.phase = 'failed';
  }

  teardown(): void {
    this.torn = true;
    this.saved.flush();
    if (this.testTimer !== null) clearTimeout(this.testTimer);
    this.testTimer = null;
  }

  // ---- applying changes -------------------------------------------------------

  change(next: LogPipeline): void {
    this.pipeline = next;
    this.loadTestInput();
    this.waiting = next;
    this.sending ??= this.drain();
  }

  // Resolves when nothing is on its way to the tab.
  settled(): Promise<void> {
    return this.sending ?? Promise.resolve();
  }

  private async drain(): Promise<void> {
    try {
      while (this.waiting && this.tabId) {
        const pipeline = this.waiting;
        this.waiting = null;
        try {
          await this.setTabPipeline(this.tabId, pipeline);
        } catch (error) {
          log.error(`[PipelineEditor] Failed to set tab pipeline: ${errorText(error)}`);
          continue;
        }
        await this.emit('pipeline-updated', { tabId: this.tabId, pipeline }).catch((error) =>
          log.error(`[PipelineEditor] Failed to announce the pipeline: ${errorText(error)}`)
        );
      }
    } finally {
      this.sending = null;
    }
  }

  setMultiline(on: boolean): void {
    this.change({ ...this.pipeline, multilineRule: on ? { ...DEFAULT_RULE } : null });
  }

  setRule(patch: Partial<MultilineRule>): void {
    const rule = this.pipeline.multilineRule as MultilineRule | null | undefined;
    if (!rule) return;
    this.change({ ...this.pipeline, multilineRule: { ...rule, ...patch } });
  }

  // ---- the test ---------------------------------------------------------------

  private loadTestInput(): void {
    const key = testInputKey(this.pipeline.id);
    if (key === this.inputKey) return;
    this.saved.flush();
    this.inputKey = key;
    this.testInput = readText(key);
  }

  setTestInput(text: string): void {
    this.testInput = text;
    this.saved.set(this.inputKey, text);
  }

  async runTest(): Promise<void> {
    if (isBlank(this.testInput)) return;
    const run = ++this.testRun;
    this.testing = true;
    this.results = [];
    this.testError = null;
    try {
      const result = await this.preview({ rawInput: this.testInput, pipeline: $state.snapshot(this.pipeline) as LogPipeline });
      if (run !== this.testRun) return;
      if (result?.error) this.testError = result.error;
      else this.results = Array.isArray(result?.entries) ? result.entries : [];
    } catch (error) {
      if (run !== this.testRun) return;
      const text = errorText(error);
      log.error(`Pipeline test failed: ${text}`);
      this.testError = text;
    } finally {
      if (run === this.testRun) this.testing = false;
    }
  }

  // The test a little after a change that the user did not type (an
  // auto-detected format).
  scheduleTest(delay = AUTO_TEST_DELAY_MS): void {
    if (this.testTimer !== null) clearTimeout(this.testTimer);
    this.testTimer = setTimeout(() => {
      this.testTimer = null;
      if (!this.torn) void this.runTest();
    }, delay);
  }

  dismissTestError(): void {
    this.testError = null;
  }

  // ---- the processor manager ------------------------------------------------

  closeManager(): void {
    this.managerOpen = false;
    void this.processors.refresh();
  }
}

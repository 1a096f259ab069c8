// The pipeline configuration window's state: which library item the centre
// edits, the test input shared by the editors, the debounced tests, the
// start-up race and the window-to-window events. Every selection is one
// method; the centre follows from the state by one rule.

import * as log from '$lib/log';
import { emit, errorText, listen, plugin, type Unlisten } from '$lib/shell';
import { BUILTIN_PROCESSOR_IDS, type LogProcessor, type NamedPattern, type PipelineTemplate, type ProcessorType } from '$lib/library';
import { pipelinesStore as defaultPipelines, type PipelinesStore } from '$lib/stores/pipelines.svelte';
import { processorsStore as defaultProcessors, type ProcessorsStore } from '$lib/stores/processors.svelte';
import { toast as defaultToast } from '$lib/toast.svelte';
import { importFromFile as defaultImport, importSummary, type ImportResult } from '$lib/exportImport';
import { slots as defaultSlots, type LibrarySlots, type PackItem } from './slots';
import { TestRunner, type TestRequest } from './testRunner.svelte';
import { NEW_PROCESSOR_KEY, TestInputMaps, type InputSlot } from './testInputs';
import { isBlank } from './text';

export type ListTab = 'pipelines' | 'processors' | 'patterns';
export type Centre = 'pack' | 'processor' | 'pipeline' | 'tutorial' | 'placeholder';
export type Phase = 'loading' | 'failed' | 'ready';

export const INIT_TIMEOUT_MS = 10_000;
export const COLUMN_MIN = 240;
export const COLUMN_MAX = 500;
export const DISCARD_QUESTION = 'You have unsaved changes. Discard them?';
// The empty centre names what the list beside it shows.
export const PLACEHOLDER_TITLE: Record<ListTab, string> = {
  pipelines: 'Select a pipeline to edit',
  processors: 'Select a processor to edit',
  patterns: 'Select a pattern pack to edit'
};

export function clampColumn(width: number): number {
  return Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, Math.round(width)));
}

interface Toasts {
  success(m: string): unknown;
  error(m: string): unknown;
  info(m: string): unknown;
  warning(m: string): unknown;
}

export interface WindowDeps {
  pipelines?: PipelinesStore;
  processors?: ProcessorsStore;
  toast?: Toasts;
  slots?: LibrarySlots;
  importFromFile?: () => Promise<ImportResult | null>;
  uuid?: () => string;
  now?: () => string;
}

function copy<T>(value: T): T {
  return structuredClone($state.snapshot(value) as T);
}

export class PipelineConfigWindow {
  readonly pipelines: PipelinesStore;
  readonly processors: ProcessorsStore;
  readonly toast: Toasts;
  readonly slots: LibrarySlots;
  private readonly importFile: () => Promise<ImportResult | null>;
  private readonly uuid: () => string;
  private readonly now: () => string;

  phase = $state<Phase>('loading');
  failure = $state('');

  activeTabId = $state<string | null>(null);
  private queryTabId: string | null = null;
  listTab = $state<ListTab>('pipelines');

  savedPipeline = $state.raw<PipelineTemplate | null>(null);
  workingCopy = $state.raw<PipelineTemplate | null>(null);
  creatingPipeline = $state(false);
  unsavedPipeline = $state(false);

  selectedProcessor = $state.raw<LogProcessor | null>(null);
  creatingProcessor = $state(false);
  testPattern = $state('');
  testType = $state<ProcessorType>('grok');

  selectedPack = $state.raw<PackItem | null>(null);
  creatingPack = $state(false);
  // The pack editor's row chosen for testing; cleared by every pack
  // selection, so a choice of an earlier editor never counts.
  testPatternName = $state('');
  private packChoice: { name: string; pattern: string; patterns?: NamedPattern[] } | null = null;

  tutorialShown = $state(false);

  testInput = $state('');
  parseEachLine = $state(true);

  leftWidth = $state(340);
  rightWidth = $state(320);

  importing = $state(false);
  // Changes after an import: the list panels take their rows again.
  libraryVersion = $state(0);

  // The processor or pack editor in the centre holds changes it has not saved.
  editorUnsaved = $state(false);

  // The in-page discard question.
  discardOpen = $state(false);
  private discardAnswer: ((ok: boolean) => void) | null = null;

  readonly runner: TestRunner;
  readonly inputs = new TestInputMaps();
  private readonly unlisten: Unlisten[] = [];
  private workbench = false;
  private torn = false;

  readonly centre: Centre = $derived.by(() => {
    if (this.selectedPack || this.creatingPack) return 'pack';
    if (this.selectedProcessor || this.creatingProcessor) return 'processor';
    if (this.workingCopy) return 'pipeline';
    if (this.tutorialShown) return 'tutorial';
    return 'placeholder';
  });

  // The editor in the centre is created anew when this changes.
  readonly editorKey: string = $derived.by(() => {
    switch (this.centre) {
      case 'pack':
        return `pack:${this.selectedPack?.id ?? 'new'}`;
      case 'processor':
        return `processor:${this.selectedProcessor?.id ?? 'new'}`;
      case 'pipeline':
        return `pipeline:${this.creatingPipeline ? 'new' : (this.workingCopy?.id ?? 'new')}`;
      default:
        return this.centre;
    }
  });

  constructor(deps: WindowDeps = {}) {
    this.pipelines = deps.pipelines ?? defaultPipelines;
    this.processors = deps.processors ?? defaultProcessors;
    this.toast = deps.toast ?? defaultToast;
    this.slots = deps.slots ?? defaultSlots;
    this.importFile = deps.importFromFile ?? (() => defaultImport());
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.now = deps.now ?? (() => new Date().toISOString());
    this.runner = new TestRunner(() => this.nextTest());
  }

  // ---- start-up and teardown ---------------------------------------------------

  async start(query: { id?: string | null; tabId?: string | null } = {}): Promise<void> {
    this.queryTabId = query.tabId || null;
    this.activeTabId = this.queryTabId;
    this.unlisten.push(
      await listen<{ tabId?: string }>('active-tab-changed', (e) => {
        if (!this.queryTabId && typeof e.payload?.tabId === 'string') this.activeTabId = e.payload.tabId;
      })
    );
    emit('request-active-tab').catch((error) => log.warn(`[PipelineConfig] Failed to ask for the active tab: ${errorText(error)}`));

    this.phase = 'loading';
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('Initialization timeout after 10 seconds')), INIT_TIMEOUT_MS);
    });
    const work = Promise.all([this.pipelines.refresh(), this.processors.refresh(), ...this.slots.startup.map((hook) => hook())]);
    try {
      await Promise.race([work, timeout]);
    } catch (error) {
      const message = errorText(error);
      log.error(`Failed to initialize pipeline config: ${message}`);
      if (this.torn) return;
      this.failure = message;
      this.phase = 'failed';
      return;
    } finally {
      clearTimeout(timer);
    }
    if (this.torn) return;
    this.phase = 'ready';
    this.startWorkbench(query.id ?? null);
  }

  private startWorkbench(pipelineId: string | null): void {
    this.workbench = true;
    this.inputs.load();
    // Other windows' library changes (this window's own saves come back too).
    for (const [event, store] of [
      ['processor-updated', this.processors],
      ['pipeline-updated', this.pipelines]
    ] as const) {
      void listen(event, () => void store.refresh()).then((stop) => {
        if (this.torn) stop();
        else this.unlisten.push(stop);
      });
    }
    const wanted = pipelineId ? this.pipelines.getPipeline(pipelineId) : undefined;
    if (wanted) void this.selectPipeline(wanted);
  }

  teardown(): void {
    if (this.torn) return;
    this.torn = true;
    if (this.workbench) {
      this.inputs.store(this.inputSlot(), this.testInput);
      this.inputs.flush();
    }
    this.runner.dispose();
    this.answerDiscard(false);
    for (const stop of this.unlisten.splice(0)) stop();
  }

  closeWindow(): void {
    plugin('window', 'close').catch((error) => log.error(`[PipelineConfig] Failed to close the window: ${errorText(error)}`));
  }

  // Ctrl+W (Cmd+W) anywhere closes the window.
  onKeydown(event: KeyboardEvent): void {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'w') {
      event.preventDefault();
      event.stopPropagation();
      this.closeWindow();
    }
  }

  // ---- the test input ------------------------------------------------------------

  // Where the test input is kept for the item being edited.
  private inputSlot(): InputSlot {
    if (this.workingCopy) return { map: 'pipeline', id: this.workingCopy.id };
    if (this.selectedProcessor) return { map: 'processor', id: this.selectedProcessor.id };
    if (this.creatingProcessor) return { map: 'processor', id: NEW_PROCESSOR_KEY };
    return null;
  }

  private storeTestInput(): void {
    this.inputs.store(this.inputSlot(), this.testInput);
  }

  setTestInput(text: string): void {
    if (text === this.testInput) return;
    this.testInput = text;
    this.inputs.typed(this.inputSlot(), text);
    this.runner.schedule();
  }

  setParseEachLine(on: boolean): void {
    if (on === this.parseEachLine) return;
    this.parseEachLine = on;
    this.runner.schedule();
  }

  // What the timer runs: the first that applies of the pipeline, the
  // processor and the pack pattern tests.
  nextTest(): TestRequest | null {
    const input = this.testInput;
    if (isBlank(input)) return null;
    const w = this.workingCopy;
    if (w) {
      return {
        kind: 'pipeline',
        rawInput: input,
        pipeline: { id: w.id, name: w.name, steps: copy(w.steps), multilineRule: w.multilineRule ? copy(w.multilineRule) : null }
      };
    }
    const p = this.selectedProcessor;
    if (p || this.creatingProcessor) {
      const type: ProcessorType = this.testType || p?.type || 'grok';
      return {
        kind: 'processor',
        type,
        pattern: this.testPattern || p?.pattern || '',
        additionalPatterns: type === 'grok' && p?.type === 'grok' ? copy(p.additional_patterns ?? []) : undefined,
        input,
        parseEachLine: this.parseEachLine
      };
    }
    if (this.selectedPack || this.creatingPack) {
      const choice = this.packChoice;
      return { kind: 'pattern', name: choice ? choice.name : null, pattern: choice?.pattern ?? '', patterns: choice?.patterns ? copy(choice.patterns) : undefined, input };
    }
    return null;
  }

  // ---- the discard question ------------------------------------------------------

  // Any editor in the centre holds unsaved changes: the pipeline's working
  // copy, or what the processor or pack editor reported.
  get hasUnsavedChanges(): boolean {
    return (this.unsavedPipeline && !!this.workingCopy) || this.editorUnsaved;
  }

  // The processor or pack editor tells whether it holds unsaved changes.
  editorChanged(unsaved: boolean): void {
    this.editorUnsaved = unsaved;
  }

  private askDiscard(): Promise<boolean> {
    if (!this.hasUnsavedChanges) return Promise.resolve(true);
    this.answerDiscard(false);
    this.discardOpen = true;
    return new Promise((resolve) => (this.discardAnswer = resolve));
  }

  answerDiscard(ok: boolean): void {
    const answer = this.discardAnswer;
    this.discardAnswer = null;
    this.discardOpen = false;
    answer?.(ok);
  }

  // Runs `step` (leaving the editor in the centre) once unsaved changes, if
  // any, may go: at once without them, after the question with them.
  private leave(step: () => void): Promise<boolean> {
    if (!this.hasUnsavedChanges) {
      step();
      return Promise.resolve(true);
    }
    return this.askDiscard().then((ok) => {
      if (ok) step();
      return ok;
    });
  }

  // ---- selections ----------------------------------------------------------------

  private clearPipeline(): void {
    this.savedPipeline = null;
    this.workingCopy = null;
    this.creatingPipeline = false;
    this.unsavedPipeline = false;
  }

  private clearProcessor(): void {
    this.selectedProcessor = null;
    this.creatingProcessor = false;
    this.editorUnsaved = false;
  }

  private clearPack(): void {
    if (this.selectedPack || this.creatingPack) this.editorUnsaved = false;
    this.selectedPack = null;
    this.creatingPack = false;
    this.packChoice = null;
    this.testPatternName = '';
  }

  // Results never survive a change of selection.
  private changed(scheduleIfInput: boolean): void {
    this.runner.reset();
    if (scheduleIfInput && !isBlank(this.testInput)) this.runner.schedule();
  }

  async selectPipeline(p: PipelineTemplate): Promise<boolean> {
    if (!(await this.askDiscard())) return false;
    this.storeTestInput();
    this.clearProcessor();
    this.clearPack();
    this.savedPipeline = p;
    this.workingCopy = copy(p);
    this.creatingPipeline = false;
    this.unsavedPipeline = false;
    this.testInput = this.inputs.pipelineInput(p.id);
    this.changed(true);
    return true;
  }

  async newPipeline(): Promise<boolean> {
    if (!(await this.askDiscard())) return false;
    this.storeTestInput();
    this.clearProcessor();
    this.clearPack();
    const now = this.now();
    const id = this.uuid();
    this.savedPipeline = null;
    this.workingCopy = {
      id,
      name: 'New Pipeline',
      description: '',
      steps: [{ processorId: BUILTIN_PROCESSOR_IDS.JSON, stopOnSuccess: true }],
      multilineRule: null,
      isBuiltIn: false,
      createdAt: now,
      updatedAt: now
    };
    this.creatingPipeline = true;
    this.unsavedPipeline = true;
    this.testInput = this.inputs.pipelineInput(id);
    this.changed(false);
    return true;
  }

  pipelineChanged(next: PipelineTemplate): void {
    if (!this.workingCopy) return;
    this.workingCopy = next;
    this.unsavedPipeline = true;
    this.runner.schedule();
  }

  closePipeline(): Promise<boolean> {
    return this.leave(() => this.dropPipeline());
  }

  private dropPipeline(): void {
    this.storeTestInput();
    this.clearPipeline();
    this.changed(false);
  }

  async savePipeline(): Promise<boolean> {
    const sent = this.workingCopy;
    if (!sent) return false;
    const creating = this.creatingPipeline;
    const request = {
      ...(creating ? {} : { id: sent.id }),
      name: sent.name,
      description: sent.description ?? null,
      steps: copy(sent.steps),
      multilineRule: sent.multilineRule ? copy(sent.multilineRule) : null,
      sampleLogs: copy(sent.sampleLogs ?? []),
      usageNotes: sent.usageNotes ?? null
    };
    const saved = await this.pipelines.save(request);
    if (!saved) {
      this.toast.error(this.pipelines.error ?? 'Failed to save pipeline');
      return false;
    }
    const current = this.workingCopy;
    if (current && current.id === sent.id) {
      // The test input typed for a new copy moves to the stored id.
      if (creating && saved.id !== sent.id) this.inputs.pipelines[saved.id] = this.testInput;
      this.savedPipeline = saved;
      this.creatingPipeline = false;
      if (current === sent) {
        this.workingCopy = copy(saved);
        this.unsavedPipeline = false;
      } else {
        // Edited while the save was on its way: the edits stay, under the
        // stored id, and are still unsaved.
        this.workingCopy = { ...current, id: saved.id, createdAt: saved.createdAt, updatedAt: saved.updatedAt };
      }
    }
    this.toast.success('Pipeline saved');
    emit('pipeline-updated', { pipeline: saved }).catch((error) => log.error(`[PipelineConfig] Failed to announce the pipeline: ${errorText(error)}`));
    return true;
  }

  selectProcessor(r: LogProcessor): Promise<boolean> {
    return this.leave(() => this.showProcessor(r));
  }

  private showProcessor(r: LogProcessor): void {
    this.storeTestInput();
    this.clearPipeline();
    this.clearPack();
    this.selectedProcessor = r;
    this.creatingProcessor = false;
    this.testPattern = r.pattern ?? '';
    this.testType = r.type;
    this.testInput = this.inputs.processorInput(r.id);
    this.changed(true);
  }

  newProcessor(): Promise<boolean> {
    return this.leave(() => this.startProcessor());
  }

  private startProcessor(): void {
    this.storeTestInput();
    this.clearPipeline();
    this.clearPack();
    this.selectedProcessor = null;
    this.creatingProcessor = true;
    this.testPattern = '';
    this.testType = 'grok';
    this.testInput = this.inputs.processorInput(null);
    this.changed(false);
  }

  processorCancelled(): Promise<boolean> {
    return this.leave(() => this.dropProcessor());
  }

  private dropProcessor(): void {
    this.storeTestInput();
    this.clearProcessor();
    this.testInput = '';
    this.changed(false);
  }

  // The processor editor's pattern or type changed.
  processorPatternChanged(pattern: string, type: ProcessorType): void {
    this.testPattern = pattern;
    this.testType = type;
    this.runner.schedule();
  }

  async newProcessorSaved(p: LogProcessor): Promise<void> {
    this.storeTestInput();
    this.clearProcessor();
    this.changed(false);
    await this.processors.refresh();
    emit('processor-updated', { processor: p }).catch((error) => log.error(`[PipelineConfig] Failed to announce the processor: ${errorText(error)}`));
  }

  // An existing processor was updated by the editor: its tests follow it.
  processorUpdated(p: LogProcessor): void {
    if (this.selectedProcessor?.id === p.id) this.selectedProcessor = p;
  }

  selectPack(k: PackItem): Promise<boolean> {
    return this.leave(() => this.showPack(k));
  }

  private showPack(k: PackItem): void {
    this.storeTestInput();
    this.clearPipeline();
    this.clearProcessor();
    this.clearPack();
    this.selectedPack = k;
    this.changed(false);
  }

  newPack(): Promise<boolean> {
    return this.leave(() => this.startPack());
  }

  private startPack(): void {
    this.storeTestInput();
    this.clearPipeline();
    this.clearProcessor();
    this.clearPack();
    this.creatingPack = true;
    this.testInput = '';
    this.changed(false);
  }

  packCancelled(): Promise<boolean> {
    return this.leave(() => this.dropPack());
  }

  private dropPack(): void {
    this.storeTestInput();
    this.clearPack();
    this.testInput = '';
    this.changed(false);
  }

  async packSaved(k: PackItem): Promise<void> {
    await this.slots.packStore?.refresh();
    this.selectedPack = k;
    this.creatingPack = false;
    emit('grok-pack-updated', { pack: k }).catch((error) => log.error(`[PipelineConfig] Failed to announce the pack: ${errorText(error)}`));
  }

  // The pack editor chose a row for testing (null: the choice was cleared);
  // `patterns` are the definitions the test sends beside the chosen one.
  patternChosen(pattern: string | null, name: string | null, patterns?: NamedPattern[]): void {
    if (pattern === null || name === null) {
      this.packChoice = null;
      this.testPatternName = '';
    } else {
      this.packChoice = { name, pattern, patterns };
      this.testPattern = pattern;
      this.testPatternName = name;
      this.testType = 'grok';
    }
    this.runner.schedule();
  }

  startTutorial(): void {
    this.slots.startTutorial?.();
    this.tutorialShown = true;
  }

  tutorialClosed(): void {
    this.tutorialShown = false;
  }

  tutorialSample(text: string): void {
    this.testInput = text;
    this.runner.schedule();
  }

  // An item the list panels deleted: the editor must not go on showing it
  // (its Update would send an id that is gone).
  itemDeleted(kind: 'pipeline' | 'processor' | 'pack', id: string): void {
    // The item is gone: its editor closes without a question.
    if (kind === 'pipeline' && this.workingCopy?.id === id && !this.creatingPipeline) this.dropPipeline();
    else if (kind === 'processor' && this.selectedProcessor?.id === id) this.dropProcessor();
    else if (kind === 'pack' && this.selectedPack?.id === id) this.dropPack();
  }

  // ---- import --------------------------------------------------------------------

  async importItems(): Promise<void> {
    if (this.importing) return;
    this.importing = true;
    try {
      const result = await this.importFile();
      if (!result) return;
      await Promise.all([this.processors.refresh(), this.pipelines.refresh(), this.slots.packStore?.refresh()]);
      this.libraryVersion++;
      this.toast.success(importSummary(result));
    } catch (error) {
      const message = errorText(error);
      console.error('Import failed:', error);
      this.toast.error(`Import failed: ${message}`);
    } finally {
      this.importing = false;
    }
  }

  // ---- columns -------------------------------------------------------------------

  setLeftWidth(width: number): void {
    this.leftWidth = clampColumn(width);
  }

  setRightWidth(width: number): void {
    this.rightWidth = clampColumn(width);
  }
}

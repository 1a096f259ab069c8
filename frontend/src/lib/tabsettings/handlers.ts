// What the tab settings dialog does with each change: one handler per key,
// applied to the tab's record, its view state and the back end. A handler
// rejects with the text to show when the back end refused; the page turns
// its save indicator to "Error" then.

import * as log from '$lib/log';
import type { LogPipeline } from '$lib/library';
import { errorText, invoke } from '$lib/shell';
import { reportSkippedLoad, skippedOf } from '$lib/sources/initialLoad';
import { failedStart, infoStatus } from '$lib/sources/sourceController';
import { backendSource, clampMaxLogs, sameBackendSource, type BackendSource, type BackendSourceInfo, type TabRecord, type TabSource } from '$lib/tabs/types';

export const NAME_TAKEN = 'A tab with this name already exists';
export const PATH_NOT_ABSOLUTE = 'Enter a full path, starting with /';

export interface FieldSettings {
  visibleFields: string[];
  fieldOrder: string[];
  fieldColors: [string, string][];
  fieldAliases: Record<string, unknown>;
}

export interface PipelineChoice {
  pipeline: LogPipeline | null;
  pipelineId: string | null;
}

// The few things of the tab's view state the dialog changes.
export interface TabView {
  visibleFields: Set<string>;
  fieldOrder: string[];
  fieldColors: Map<string, string>;
  fieldAliases: Record<string, string>;
  markReparsed(): void;
}

export interface TabSettingsDeps {
  tabs: {
    getTab(id: string): TabRecord | null;
    updateRecord(id: string, patch: Partial<TabRecord>): void;
    isNameTaken(name: string, ignoreId?: string): boolean;
  };
  views: {
    getState(tabId: string): TabView | null;
    setMaxLogLimit(limit: number, tabId?: string): void;
    persistFilterState(tabId: string): void;
  };
  autoDetect: { setEnabled(tabId: string, enabled: boolean): Promise<void> };
}

// A source's configuration, without what polling writes into it (status,
// error, the skipped initial load, the dropped datagrams, the file's notes, the refused
// requests): two lists equal in this form start and stop nothing.
export function sourceConfig(source: TabSource): TabSource {
  const { status: _s, error: _e, initialLoadSkipped: _l, datagramsDropped: _d, fileNotes: _f, requestsRefused: _r, ...rest } = source;
  return rest;
}

export function sameConfiguration(a: TabSource[], b: TabSource[]): boolean {
  return JSON.stringify(a.map(sourceConfig)) === JSON.stringify(b.map(sourceConfig));
}

function running(list: TabSource[]): BackendSource[] {
  const out: BackendSource[] = [];
  for (const s of list) {
    if (!s.enabled) continue;
    const b = backendSource(s);
    if (b) out.push(b);
  }
  return out;
}

// What moving from `before` to `after` asks of the back end: the running
// sources to stop (gone, disabled, or changed in what makes them one to the
// back end) and the enabled ones to start (not running yet).
export function sourceChanges(before: TabSource[], after: TabSource[]): { stop: BackendSource[]; start: BackendSource[] } {
  const was = running(before);
  const will = running(after);
  const stop = was.filter((w) => !will.some((n) => sameBackendSource(w, n)));
  const start: BackendSource[] = [];
  for (const n of will) {
    if (was.some((w) => sameBackendSource(w, n))) continue;
    if (start.some((s) => sameBackendSource(s, n))) continue;
    start.push(n);
  }
  return { stop, start };
}

export class TabSettingsHandler {
  constructor(
    readonly tabId: string,
    private readonly deps: TabSettingsDeps
  ) {}

  private tab(): TabRecord {
    const t = this.deps.tabs.getTab(this.tabId);
    if (!t) throw new Error(`Tab ${this.tabId} not found`);
    return t;
  }

  async save(key: string, value: unknown): Promise<void> {
    switch (key) {
      case 'tabName':
        return this.saveName(String(value ?? ''));
      case 'maxLogs':
        return this.saveMaxLogs(value);
      case 'autoDetectEnabled':
        return this.saveAutoDetect(value === true);
      case 'sources':
        return this.saveSources(value as TabSource[]);
      case 'fields':
        return this.saveFields(value as FieldSettings);
      case 'pipeline':
        return this.savePipeline(value as PipelineChoice);
      case 'pipeLogsEnabled':
        return this.savePipingEnabled(value === true);
      case 'pipeLogsPath':
        return this.savePipingPath(String(value ?? ''));
      default:
        log.warn(`[TabSettings] Unknown setting: ${key}`);
    }
  }

  // The name goes into the record only once the back end took it, so page
  // and back end never show two names.
  private async saveName(value: string): Promise<void> {
    const name = value.trim();
    const tab = this.tab();
    if (name === '' || name === tab.name) return;
    if (this.deps.tabs.isNameTaken(name, this.tabId)) throw new Error(NAME_TAKEN);
    try {
      await invoke('set_tab_name', { tabId: this.tabId, name });
    } catch (error) {
      log.error(`[TabSettings] Failed to update tab name: ${errorText(error)}`);
      throw error;
    }
    this.deps.tabs.updateRecord(this.tabId, { name });
  }

  private async saveMaxLogs(value: unknown): Promise<void> {
    const limit = clampMaxLogs(value);
    this.deps.tabs.updateRecord(this.tabId, { maxLogs: limit });
    this.deps.views.setMaxLogLimit(limit, this.tabId);
    try {
      await invoke('set_tab_log_limit', { tabId: this.tabId, limit });
    } catch (error) {
      log.error(`[TabSettings] Failed to update tab log limit: ${errorText(error)}`);
      throw error;
    }
  }

  private async saveAutoDetect(enabled: boolean): Promise<void> {
    try {
      await this.deps.autoDetect.setEnabled(this.tabId, enabled);
    } catch (error) {
      console.error('Failed to update auto-detect setting:', error);
      throw error;
    }
    this.deps.tabs.updateRecord(this.tabId, { autoDetectEnabled: enabled });
  }

  // Stops and starts what changed; the list is stored whatever the back end
  // said, and the first refusal is reported.
  private async saveSources(list: TabSource[]): Promise<void> {
    const before = this.tab().sources ?? [];
    const after = (Array.isArray(list) ? list : []).map((s) => JSON.parse(JSON.stringify(s)) as TabSource);
    const { stop, start } = sourceChanges(before, after);
    const failures: string[] = [];
    for (const sourceType of stop) {
      log.debug(`[TabSettings] Removing source: ${JSON.stringify(sourceType)}`);
      try {
        await invoke('remove_tab_source', { tabId: this.tabId, sourceType });
      } catch (error) {
        log.error(`[TabSettings] Failed to remove source: ${errorText(error)}`);
        failures.push(errorText(error));
      }
    }
    for (const sourceType of start) {
      log.debug(`[TabSettings] Adding source to backend: ${JSON.stringify(sourceType)}`);
      // The rows this start stands for.
      const rows = () =>
        after.filter((s) => {
          const b = s.enabled ? backendSource(s) : null;
          return !!b && sameBackendSource(b, sourceType);
        });
      try {
        const info = await invoke<BackendSourceInfo>('add_tab_source', { tabId: this.tabId, sourceType });
        const skipped = skippedOf(info);
        if (skipped && sourceType.type === 'file') {
          reportSkippedLoad(this.tabId, sourceType.path, skipped);
          for (const s of after) if (s.type === 'file' && s.file?.path === sourceType.path && s.enabled) s.initialLoadSkipped = skipped;
        }
        // A file that cannot be read yet: its row says why at once.
        const status = info ? infoStatus(info) : undefined;
        if (status?.status === 'error') for (const s of rows()) Object.assign(s, status);
      } catch (error) {
        log.error(`[TabSettings] Failed to add source: ${errorText(error)}`);
        failures.push(errorText(error));
        for (const s of rows()) Object.assign(s, failedStart(s, error));
      }
    }
    this.deps.tabs.updateRecord(this.tabId, { sources: after });
    if (failures.length > 0) throw new Error(failures[0]);
  }

  private saveFields(fields: FieldSettings): void {
    const view = this.deps.views.getState(this.tabId);
    if (!view) return;
    view.visibleFields = new Set(fields.visibleFields ?? []);
    view.fieldOrder = [...(fields.fieldOrder ?? [])];
    view.fieldColors = new Map(fields.fieldColors ?? []);
    view.fieldAliases = { ...((fields.fieldAliases ?? {}) as Record<string, string>) };
    this.deps.views.persistFilterState(this.tabId);
  }

  private async savePipeline(choice: PipelineChoice): Promise<void> {
    const previous = this.tab().pipelineId ?? null;
    const pipeline = choice?.pipeline ?? null;
    const pipelineId = choice?.pipelineId ?? null;
    this.deps.tabs.updateRecord(this.tabId, { pipeline: pipeline ?? undefined, pipelineId: pipelineId ?? undefined });
    try {
      await invoke('set_tab_pipeline', { tabId: this.tabId, pipeline });
      if (pipelineId !== previous) {
        log.debug('[TabSettings] Pipeline changed, reparsing logs...');
        this.deps.views.getState(this.tabId)?.markReparsed();
        const count = await invoke<number>('reparse_tab_logs', { tabId: this.tabId });
        log.debug(`[TabSettings] Reparsed ${count} logs`);
      }
    } catch (error) {
      log.error(`[TabSettings] Failed to set tab pipeline: ${errorText(error)}`);
      throw error;
    }
  }

  private async savePipingEnabled(enabled: boolean): Promise<void> {
    const path = (this.tab().pipeLogsPath ?? '').trim();
    this.deps.tabs.updateRecord(this.tabId, { pipeLogsEnabled: enabled });
    if (!enabled) {
      try {
        await invoke('set_tab_pipe_logs', { tabId: this.tabId, enabled: false, path: null });
      } catch (error) {
        log.error(`[TabSettings] Failed to disable log piping: ${errorText(error)}`);
        throw error;
      }
      return;
    }
    if (path !== '') await this.pipeTo(path);
  }

  // A relative path would land wherever the program was started.
  private async savePipingPath(value: string): Promise<void> {
    const path = value.trim();
    if (path !== '' && !path.startsWith('/')) throw new Error(PATH_NOT_ABSOLUTE);
    const tab = this.tab();
    this.deps.tabs.updateRecord(this.tabId, { pipeLogsPath: path });
    if (tab.pipeLogsEnabled !== true) return;
    if (path !== '') {
      await this.pipeTo(path);
      return;
    }
    // Piping on without a path writes nowhere: the back end stops too.
    try {
      await invoke('set_tab_pipe_logs', { tabId: this.tabId, enabled: false, path: null });
    } catch (error) {
      log.error(`[TabSettings] Failed to disable log piping: ${errorText(error)}`);
      throw error;
    }
  }

  private async pipeTo(path: string): Promise<void> {
    try {
      await invoke('set_tab_pipe_logs', { tabId: this.tabId, enabled: true, path });
    } catch (error) {
      log.error(`[TabSettings] Failed to enable log piping: ${errorText(error)}`);
      throw error;
    }
  }
}

// The pipeline the dialog syncs when it opens: only one the tab has.
export function pipelineToSync(tab: TabRecord | null): LogPipeline | null {
  const p = tab?.pipeline;
  return p && Array.isArray(p.steps) && p.steps.length > 0 ? p : null;
}

// What the dialog edits, loaded from the tab and its view state each time it
// opens for a tab.
export interface WorkingCopy {
  name: string;
  maxLogs: number;
  sources: TabSource[];
  pipeLogsEnabled: boolean;
  pipeLogsPath: string;
  autoDetectEnabled: boolean;
  pipelineId: string | null;
  pipeline: LogPipeline | null;
  availableFields: string[];
  visibleFields: string[];
  fieldOrder: string[];
  fieldColors: [string, string][];
  fieldAliases: Record<string, unknown>;
}

export function loadWorkingCopy(
  tab: TabRecord,
  view: { knownFields: Set<string>; visibleFields: Set<string>; fieldOrder: string[]; fieldColors: Map<string, string>; fieldAliases: object } | null
): WorkingCopy {
  const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
  return {
    name: tab.name,
    maxLogs: typeof tab.maxLogs === 'number' ? tab.maxLogs : clampMaxLogs(undefined),
    sources: copy(tab.sources ?? []),
    pipeLogsEnabled: tab.pipeLogsEnabled === true,
    pipeLogsPath: tab.pipeLogsPath ?? '',
    autoDetectEnabled: tab.autoDetectEnabled !== false,
    pipelineId: tab.pipelineId ?? null,
    pipeline: pipelineToSync(tab) ? copy(tab.pipeline!) : null,
    availableFields: view ? [...view.knownFields] : [],
    visibleFields: view ? [...view.visibleFields] : [],
    fieldOrder: view ? [...view.fieldOrder] : [],
    fieldColors: view ? [...view.fieldColors] : [],
    fieldAliases: view ? copy(view.fieldAliases as Record<string, unknown>) : {}
  };
}

// The window's side of automatic format detection: each tab's status as the
// back end reports it, and the calls that start, cancel or switch detection.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export type AutoDetectStatus =
  | { type: 'Idle' }
  | { type: 'Collecting'; sampleCount: number; startedAt: string }
  | { type: 'Analyzing' }
  | { type: 'Completed'; processorName: string; createdAt: string }
  | { type: 'Failed'; error: string; canRetry: boolean }
  | { type: 'Disabled' };

export interface AutoDetectResult {
  success: boolean;
  processorId?: string | null;
  processorName?: string | null;
  pipelineId?: string | null;
  matchSource?: string | null;
  error?: string | null;
  matchRate?: number | null;
}

export interface LlmConfig {
  provider: string;
  apiKey?: string | null;
  customBaseUrl?: string | null;
  customModel?: string | null;
  customApiFormat?: string | null;
}

// Where the LLM settings come from; none until the settings store exists.
// `automatic` is true for detection the user did not ask for (a tab's first
// lines, "auto-detect-ready"): the source may then withhold the LLM.
export type LlmConfigSource = (automatic: boolean) => { config: LlmConfig; configured: boolean } | null;

const IDLE: AutoDetectStatus = { type: 'Idle' };

export function mapStatus(payload: unknown): AutoDetectStatus {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return IDLE;
  const p = payload as Record<string, unknown>;
  switch (p.type) {
    case 'idle':
      return IDLE;
    case 'collecting':
      return {
        type: 'Collecting',
        sampleCount: typeof p.sampleCount === 'number' ? p.sampleCount : 0,
        startedAt: typeof p.startedAt === 'string' ? p.startedAt : ''
      };
    case 'analyzing':
      return { type: 'Analyzing' };
    case 'completed':
      return {
        type: 'Completed',
        processorName: typeof p.processorName === 'string' ? p.processorName : 'Unknown',
        createdAt: typeof p.createdAt === 'string' ? p.createdAt : ''
      };
    case 'failed':
      return {
        type: 'Failed',
        error: typeof p.error === 'string' ? p.error : 'Unknown error',
        canRetry: p.canRetry === true
      };
    case 'disabled':
      return { type: 'Disabled' };
    default:
      log.debug(`[AutoDetect] Unknown status type: ${JSON.stringify(payload)}`);
      return IDLE;
  }
}

// The engine's failure when no stored pipeline or processor parses the
// samples and no LLM is configured: not an error of the program, but lines
// of a format the library does not know, left as they arrived.
const NO_MATCH = 'No existing pipeline/processor matched';

export function isNoKnownFormat(s: AutoDetectStatus): boolean {
  return s.type === 'Failed' && typeof s.error === 'string' && s.error.startsWith(NO_MATCH);
}

export function statusText(s: AutoDetectStatus): string {
  switch (s.type) {
    case 'Idle':
      return 'Auto-detection ready';
    case 'Collecting':
      return `Collecting samples (${s.sampleCount})`;
    case 'Analyzing':
      return 'Analyzing format...';
    case 'Completed':
      return `Detected: ${s.processorName}`;
    case 'Failed':
      return isNoKnownFormat(s) ? 'No known format: lines left unparsed' : `Detection failed: ${s.error}`;
    case 'Disabled':
      return 'Auto-detection disabled';
  }
}

export function mapResult(r: unknown): AutoDetectResult {
  const p = (r && typeof r === 'object' ? r : {}) as Record<string, unknown>;
  return {
    success: p.success === true,
    processorId: (p.processorId as string) ?? null,
    processorName: (p.processorName as string) ?? null,
    pipelineId: (p.pipelineId as string) ?? null,
    matchSource: (p.matchSource as string) ?? null,
    error: (p.error as string) ?? null,
    matchRate: typeof p.matchRate === 'number' ? p.matchRate : null
  };
}

// Automatic detections of one tab asked for closer together than this are one.
export const AUTOMATIC_REPEAT_MS = 15_000;

export class AutoDetectClient {
  statuses = $state.raw<Map<string, AutoDetectStatus>>(new Map());
  triggering = $state.raw<Set<string>>(new Set());
  // When each tab's last detection was asked for (epoch ms).
  private readonly lastStarted = new Map<string, number>();

  constructor(private llmConfig: LlmConfigSource = () => null) {}

  setLlmConfigSource(source: LlmConfigSource): void {
    this.llmConfig = source;
  }

  status(tabId: string): AutoDetectStatus {
    return this.statuses.get(tabId) ?? IDLE;
  }
  isDetecting(tabId: string): boolean {
    const t = this.status(tabId).type;
    return t === 'Collecting' || t === 'Analyzing';
  }
  isTriggering(tabId: string): boolean {
    return this.triggering.has(tabId);
  }
  statusText(tabId: string): string {
    return statusText(this.status(tabId));
  }

  private store(tabId: string, status: AutoDetectStatus): void {
    this.statuses = new Map([...this.statuses, [tabId, status]]);
  }

  async fetchStatus(tabId: string): Promise<AutoDetectStatus> {
    try {
      const s = mapStatus(await invoke('get_auto_detect_status', { tabId }));
      this.store(tabId, s);
      return s;
    } catch (error) {
      log.error(`[AutoDetect] Failed to fetch status for tab ${tabId}: ${errorText(error)}`);
      return IDLE;
    }
  }

  // A detection the program starts by itself (the tab's collector is ready,
  // a new tab loaded a file): both ask for one when a file tab is created,
  // and one is enough. Nothing is asked while one runs for the tab or when
  // one started within `withinMs`; null then.
  async triggerAutomatic(tabId: string, withinMs = AUTOMATIC_REPEAT_MS): Promise<AutoDetectResult | null> {
    const last = this.lastStarted.get(tabId);
    if (this.triggering.has(tabId) || (last !== undefined && Date.now() - last < withinMs)) return null;
    return this.trigger(tabId, undefined, { automatic: true });
  }

  // After lines were imported into a tab without a pipeline: the back end
  // has detected from their first lines on the way in. A detection is asked
  // for only where that found no format and an LLM may be asked; the
  // library's answer that it knows none stands otherwise (a run would give
  // the same answer as an error). Null when nothing was asked; `withinMs`
  // as for triggerAutomatic.
  async detectAfterImport(tabId: string, withinMs = AUTOMATIC_REPEAT_MS): Promise<AutoDetectResult | null> {
    const s = await this.fetchStatus(tabId);
    if (s.type === 'Completed') return null;
    if (isNoKnownFormat(s) && this.llmConfig(true)?.configured !== true) {
      log.info(`[AutoDetect] Tab ${tabId}: no known format in the imported lines, and no LLM to ask`);
      return null;
    }
    return this.triggerAutomatic(tabId, withinMs);
  }

  // `automatic`: the user did not ask for this detection.
  async trigger(tabId: string, parserType?: string, options: { automatic?: boolean } = {}): Promise<AutoDetectResult> {
    if (this.triggering.has(tabId)) throw new Error('Detection already in progress');
    this.triggering = new Set([...this.triggering, tabId]);
    this.lastStarted.set(tabId, Date.now());
    try {
      const llm = this.llmConfig(options.automatic === true);
      log.info(
        `[AutoDetect] Triggering detection for tab ${tabId} with provider: ${llm?.config.provider ?? 'none'}, parser type: ${parserType ?? 'auto'}`
      );
      if (llm) {
        log.debug(
          `[AutoDetect] Base URL: ${llm.config.customBaseUrl ?? 'none'}, model: ${llm.config.customModel ?? 'none'}, configured: ${llm.configured}`
        );
      }
      let result: AutoDetectResult;
      try {
        result = mapResult(
          await invoke('trigger_auto_detect', {
            tabId,
            parserType: parserType ?? null,
            llmConfig: llm && llm.configured ? llm.config : null
          })
        );
      } catch (error) {
        log.error(`[AutoDetect] Detection failed for tab ${tabId}: ${errorText(error)}`);
        throw error;
      }
      log.info(`[AutoDetect] Detection completed for tab ${tabId}: ${result.success ? 'success' : 'failed'}`);
      return result;
    } finally {
      const next = new Set(this.triggering);
      next.delete(tabId);
      this.triggering = next;
    }
  }

  async cancel(tabId: string): Promise<void> {
    try {
      await invoke('cancel_auto_detect', { tabId });
      log.info(`[AutoDetect] Cancelled detection for tab ${tabId}`);
    } catch (error) {
      log.error(`[AutoDetect] Failed to cancel detection for tab ${tabId}: ${errorText(error)}`);
      throw error;
    }
  }

  async setEnabled(tabId: string, enabled: boolean): Promise<void> {
    try {
      await invoke('set_auto_detect_enabled', { tabId, enabled });
      log.debug(`[AutoDetect] Set enabled=${enabled} for tab ${tabId}`);
    } catch (error) {
      log.error(`[AutoDetect] Failed to set enabled for tab ${tabId}: ${errorText(error)}`);
      throw error;
    }
  }

  async unparsedLines(tabId: string, limit = 20): Promise<string[]> {
    log.info(`[AutoDetect] getUnparsedLogs called for tab ${tabId} with limit ${limit}`);
    try {
      const lines = (await invoke<string[]>('get_unparsed_logs', { tabId, limit })) ?? [];
      log.info(`[AutoDetect] getUnparsedLogs returned ${lines.length} logs for tab ${tabId}`);
      if (lines.length > 0) log.debug(`[AutoDetect] First log sample: ${String(lines[0]).slice(0, 100)}...`);
      return lines;
    } catch (error) {
      log.error(`[AutoDetect] Failed to fetch unparsed logs for tab ${tabId}: ${errorText(error)}`);
      throw error;
    }
  }

  async clearHistory(tabId: string): Promise<void> {
    try {
      await invoke('clear_auto_detect_history', { tabId });
      log.info(`[AutoDetect] Cleared history for tab ${tabId}`);
    } catch (error) {
      log.error(`[AutoDetect] Failed to clear history for tab ${tabId}: ${errorText(error)}`);
      throw error;
    }
  }

  statusChanged(payload: { tabId: string; status: unknown }): void {
    if (!payload || typeof payload.tabId !== 'string') return;
    const s = mapStatus(payload.status);
    this.store(payload.tabId, s);
    log.debug(`[AutoDetect] Status changed for tab ${payload.tabId}: ${s.type}`);
  }

  completed(payload: { tabId: string; result: unknown }): AutoDetectResult {
    const r = mapResult(payload?.result);
    log.debug(`[AutoDetect] Detection completed for tab ${payload?.tabId}: ${r.success ? 'success' : 'failed'}`);
    return r;
  }

  clearTab(tabId: string): void {
    const s = new Map(this.statuses);
    s.delete(tabId);
    this.statuses = s;
    const t = new Set(this.triggering);
    t.delete(tabId);
    this.triggering = t;
    this.lastStarted.delete(tabId);
  }
}

// The toast for a detection's outcome.
export function detectionToast(r: AutoDetectResult): { type: 'success' | 'warning' | 'error'; message: string } {
  if (!r.success) return { type: 'error', message: `Format detection failed: ${r.error || 'Unknown error'}` };
  const name = r.processorName || 'Unknown';
  if (typeof r.matchRate === 'number' && r.matchRate < 100) {
    return { type: 'warning', message: `Format detected: ${name} (${r.matchRate}% match - some logs may not parse)` };
  }
  return { type: 'success', message: `Format detected: ${name}` };
}

export const autoDetectClient = new AutoDetectClient();

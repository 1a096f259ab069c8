// The tab record the main window keeps per tab, its sources, and the few
// rules about them that several dialogs share (back-end form of a source,
// which sources the back end counts as the same, the entry limit's bounds).

import type { LogPipeline } from '$lib/library';

export type SourceKind = 'tcp' | 'udp' | 'http' | 'file';
export type SourceStatus = 'active' | 'stopped' | 'error';

export interface NetworkPart {
  port: number;
  bind_address?: string;
}

export interface FilePart {
  path: string;
  loadExisting?: boolean;
}

// A file asked to load its existing content that held more than the
// back end's initial-load limit: its size then and the limit, in bytes.
export interface InitialLoadSkipped {
  size: number;
  limit: number;
}

// Rotations or truncations a file source followed: how many, and the time
// of the last (RFC 3339).
export interface FileEvents {
  count: number;
  last: string;
}

// What the back end says of a file source's file: rotations, truncations,
// and a compression it is not read for ("gzip", "xz", "zstd", "bzip2").
export interface FileNotes {
  rotated?: FileEvents;
  truncated?: FileEvents;
  compressed?: string;
}

// HTTP: the requests a source refused, and the last one's peer, status and
// the text it was answered with.
export interface RequestsRefused {
  count: number;
  peer: string;
  status: number;
  message: string;
}

export interface TabSource {
  type: SourceKind;
  enabled: boolean;
  tcp?: NetworkPart;
  udp?: NetworkPart;
  http?: NetworkPart;
  file?: FilePart;
  status?: SourceStatus;
  error?: string;
  // Written by the status poll and on start, as status and error are.
  initialLoadSkipped?: InitialLoadSkipped;
  // UDP: datagrams the system dropped because they came faster than the tab
  // stored them (written by the status poll; absent while none were).
  datagramsDropped?: number;
  // File: written by the status poll; absent while there is nothing to say.
  fileNotes?: FileNotes;
  // HTTP: the requests it refused (written by the status poll; absent while
  // none were).
  requestsRefused?: RequestsRefused;
}

export interface TabStats {
  logCount: number;
  memoryUsage: number;
  lastActivity: string;
}

export interface TabRecord {
  id: string;
  name: string;
  createdAt: string;
  sources: TabSource[];
  maxLogs: number;
  stats: TabStats;
  pipelineId?: string;
  pipeline?: LogPipeline;
  pipeLogsEnabled?: boolean;
  pipeLogsPath?: string;
  autoDetectEnabled?: boolean;
  // view state written by the main window's pages
  searchTerm?: string;
  fieldFilters?: [string, string[]][];
  queryHistory?: string[];
  fieldAliases?: Record<string, string>;
  visibleFields?: string[];
  fieldOrder?: string[];
  fieldColors?: [string, string][];
  viewMode?: 'list' | 'table';
  columnWidths?: [string, number][];
  [key: string]: unknown;
}

// What the back end takes as a source (`add_tab_source`'s `sourceType`).
export type BackendSource =
  | { type: 'tcp' | 'udp' | 'http'; port: number; bind_address: string }
  | { type: 'file'; path: string; load_existing: boolean };

export const DEFAULT_BIND_ADDRESS = '127.0.0.1';
export const DEFAULT_MAX_LOGS = 10_000;
export const MIN_MAX_LOGS = 1_000;
export const MAX_MAX_LOGS = 100_000;

export function isNetworkKind(kind: string): kind is 'tcp' | 'udp' | 'http' {
  return kind === 'tcp' || kind === 'udp' || kind === 'http';
}

// The one place that turns a tab source into the back end's form; null when
// the record lacks its type's part.
export function backendSource(source: TabSource): BackendSource | null {
  if (isNetworkKind(source.type)) {
    const part = source[source.type];
    if (!part) return null;
    return { type: source.type, port: part.port, bind_address: part.bind_address || DEFAULT_BIND_ADDRESS };
  }
  if (source.type === 'file' && source.file) {
    return { type: 'file', path: source.file.path, load_existing: source.file.loadExisting ?? false };
  }
  return null;
}

// A source as the back end lists it (`list_tab_sources`, `get_all_tab_sources`):
// the source's fields flattened, with an id and a status.
export interface BackendSourceInfo {
  id?: string;
  type: string;
  port?: number;
  bind_address?: string;
  path?: string;
  load_existing?: boolean;
  status?: unknown;
  initial_load_skipped?: InitialLoadSkipped;
  datagrams_dropped?: number;
  rotated?: FileEvents;
  truncated?: FileEvents;
  compressed?: string;
  requests_refused?: RequestsRefused;
  held_back_by?: string;
  [key: string]: unknown;
}

// Whether two sources are one to the back end: network sources by kind, port
// and bind address; files by path and whether existing content is loaded.
export function sameBackendSource(x: BackendSource | BackendSourceInfo, y: BackendSource | BackendSourceInfo): boolean {
  const a = x as BackendSourceInfo;
  const b = y as BackendSourceInfo;
  if (a.type !== b.type) return false;
  if (isNetworkKind(a.type)) {
    return a.port === b.port && (a.bind_address || DEFAULT_BIND_ADDRESS) === (b.bind_address || DEFAULT_BIND_ADDRESS);
  }
  return a.path === b.path && Boolean(a.load_existing) === Boolean(b.load_existing);
}

// The entry limit a user typed, inside its bounds; empty or not a number: the default.
export function clampMaxLogs(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_MAX_LOGS;
  return Math.min(MAX_MAX_LOGS, Math.max(MIN_MAX_LOGS, Math.round(n)));
}

// A version-4 UUID.
export function newUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  let i = 0;
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (ch) => {
    const r = bytes[i++] & 15;
    return (ch === 'x' ? r : (r & 3) | 8).toString(16);
  });
}

export function nameKey(name: string): string {
  return name.trim().toLowerCase();
}

// "1,234"
// One formatter for all counts: toLocaleString builds one per call, and the
// counts are drawn with every window push.
const COUNT_FORMAT = new Intl.NumberFormat('en-US');

export function formatCount(n: number): string {
  return COUNT_FORMAT.format(n);
}

// The close-tab question for a tab holding `count` entries.
export function closeTabMessage(count: number): string {
  if (!count) return 'Close this tab?';
  return `Close this tab? It contains ${formatCount(count)} ${count === 1 ? 'log entry' : 'log entries'} that will be lost.`;
}

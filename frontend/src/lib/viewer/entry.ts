// The entry model: what a row shows of one window item (time, message,
// severity, field previews, raw text), picked out of differently named fields
// through the tab's alias table. Pure functions of the item, the alias table
// and the requested field paths; models are cached per item object.

import { isMarkerItem, type LogItem, type WindowItem } from '$lib/window/tabState.svelte';
import { formatTimeOfDay, timeOfDay } from './time';

export type AliasTable = Readonly<Record<string, readonly string[]>>;

export const DEFAULT_ALIASES: AliasTable = {
  severity: ['level', 'severity', 'sev', 'log_level', 'lvl', 'LEVEL', 'loglevel'],
  timestamp: ['timestamp', 'time', 'ts', '@timestamp', 'date', 'datetime', 'TIMESTAMP'],
  summary: ['message', 'msg', 'summary', 'text', 'log', 'body', 'content', 'data', 'payload', 'MESSAGE', 'MSG', 'request', 'response']
};

const CANONICAL = new Set(['severity', 'timestamp', 'summary']);

export const SPECIAL_FIELDS = ['$severity', '$timestamp', '$_source', '$summary'] as const;

export type SeverityLevel = 'fatal' | 'error' | 'warn' | 'info' | 'debug' | 'trace' | 'unknown';

export interface SeverityMeta {
  level: SeverityLevel;
  label: string;
  className: string;
  icon: string; // a name of $lib/icons
}

const SEVERITY: Record<SeverityLevel, SeverityMeta> = {
  fatal: { level: 'fatal', label: 'FATAL', className: 'sev-fatal', icon: 'xmark' },
  error: { level: 'error', label: 'ERROR', className: 'sev-error', icon: 'exclamationmark.circle' },
  warn: { level: 'warn', label: 'WARN', className: 'sev-warn', icon: 'exclamationmark.triangle' },
  info: { level: 'info', label: 'INFO', className: 'sev-info', icon: 'info.circle' },
  debug: { level: 'debug', label: 'DEBUG', className: 'sev-debug', icon: 'bug' },
  trace: { level: 'trace', label: 'TRACE', className: 'sev-trace', icon: 'chevron.right' },
  unknown: { level: 'unknown', label: 'LOG', className: 'sev-unknown', icon: 'info.circle' }
};

// The level words of the loggers people run, lower case: syslog and PHP's
// PSR-3 (emergency to debug), Java's java.util.logging (severe to finest),
// PostgreSQL (panic to debug5, and the detail lines that follow a message)
// and the usual short forms. A syslog severity keeps the level its priority
// gives (0-2 fatal, 3 error, 4 warn, 5-6 info, 7 debug).
const SEVERITY_WORDS: Record<string, SeverityLevel> = {
  fatal: 'fatal',
  panic: 'fatal',
  emergency: 'fatal',
  emerg: 'fatal',
  alert: 'fatal',
  crit: 'fatal',
  critical: 'fatal',
  severe: 'fatal',
  f: 'fatal',
  error: 'error',
  err: 'error',
  e: 'error',
  failure: 'error',
  warn: 'warn',
  warning: 'warn',
  w: 'warn',
  info: 'info',
  information: 'info',
  informational: 'info',
  notice: 'info',
  log: 'info',
  config: 'info',
  detail: 'info',
  statement: 'info',
  hint: 'info',
  context: 'info',
  i: 'info',
  debug: 'debug',
  debug1: 'debug',
  debug2: 'debug',
  debug3: 'debug',
  debug4: 'debug',
  debug5: 'debug',
  fine: 'debug',
  finer: 'debug',
  d: 'debug',
  trace: 'trace',
  finest: 'trace',
  verbose: 'trace',
  v: 'trace',
  t: 'trace'
};

// Names that never hold the message when it is guessed from the longest text.
const NOT_MESSAGE = new Set(['timestamp', 'time', 'ts', 'date', 'level', 'severity', 'logger', 'thread', 'pid', 'host', 'source']);
const NOT_PREVIEWED = new Set(['message', 'timestamp', 'time', 'level']);

export const PREVIEW_LENGTH = 50;

export interface EntryModel {
  id: string;
  jsonValue: unknown;
  structuredFields: Record<string, unknown> | null;
  multilineLines: string[] | null;
  multilineFormat: string | null;
  plainText: string | null;
  confidence: number;
  // The fields rows and tables read: the structured fields, else the JSON
  // value when it is an object.
  fields: Record<string, unknown> | null;
  customAliases: AliasTable;
  timestampStr: string;
  // The time shown is the arrival time: the entry has none of its own.
  timestampArrival: boolean;
  messageStr: string;
  severityMeta: SeverityMeta;
  severityBorderClass: string;
  fieldPreviews: Map<string, string>;
  rawLogText: string;
  source: string | null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function has(fields: Record<string, unknown>, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(fields, key) && fields[key] !== undefined && fields[key] !== null;
}

function asText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  try {
    return JSON.stringify(v) ?? '';
  } catch {
    return String(v);
  }
}

// At most `max` code points, never cutting a surrogate pair in two.
export function cutCodePoints(text: string, max: number = PREVIEW_LENGTH): string {
  if (text.length <= max) return text;
  let units = 0;
  for (let points = 0; points < max && units < text.length; points++) {
    const c = text.charCodeAt(units);
    units += c >= 0xd800 && c <= 0xdbff && units + 1 < text.length ? 2 : 1;
  }
  return text.slice(0, units);
}

export function previewOf(value: unknown): string {
  return cutCodePoints(asText(value));
}

// ---- alias table ------------------------------------------------------------

const tables = new WeakMap<object, AliasTable>();

// The tab's alias table over the defaults: a canonical name the tab lists
// replaces the default list; other names are custom aliases.
export function aliasTable(fieldAliases: unknown): AliasTable {
  if (!isObject(fieldAliases)) return DEFAULT_ALIASES;
  const hit = tables.get(fieldAliases);
  if (hit) return hit;
  const out: Record<string, string[]> = { ...(DEFAULT_ALIASES as Record<string, string[]>) };
  for (const [name, list] of Object.entries(fieldAliases)) {
    const names = (Array.isArray(list) ? list : typeof list === 'string' ? [list] : []).filter(
      (n): n is string => typeof n === 'string' && n !== ''
    );
    if (names.length > 0 || !CANONICAL.has(name)) out[name] = names;
  }
  const table = Object.freeze(out);
  tables.set(fieldAliases, table);
  return table;
}

export function customAliasesOf(table: AliasTable): AliasTable {
  const out: Record<string, readonly string[]> = {};
  for (const [name, list] of Object.entries(table)) if (!CANONICAL.has(name)) out[name] = list;
  return out;
}

function firstPresent(fields: Record<string, unknown>, candidates: readonly string[]): string | null {
  for (const c of candidates) if (has(fields, c)) return c;
  return null;
}

// ---- time, message, severity ----------------------------------------------------

// Names the built-in patterns give a line's own time, read after the tab's
// timestamp candidates: the wrappers' "_timestamp" and the grok set's
// "timestamp8601" and "syslog_timestamp".
const PATTERN_TIME_FIELDS = ['timestamp', 'time', '_timestamp', 'timestamp8601', 'syslog_timestamp'];

// A date and a time of day in two fields, as one time; '' when they are not.
function joinedTime(fields: Record<string, unknown>): string {
  if (typeof fields.date !== 'string' || typeof fields.time !== 'string') return '';
  for (const joined of [`${fields.date}T${fields.time}`, `${fields.date} ${fields.time}`]) {
    const t = formatTimeOfDay(joined);
    if (t !== '') return t;
  }
  return '';
}

// The time in one set of fields: the first time field (a timestamp candidate,
// then a name a pattern gives the time) that holds a time, a date and a time
// of day in two fields counting where "time" is; null when none does. The
// program gives agents the time of the same fields (src/lines/entry_time.cpp).
function timeIn(fields: Record<string, unknown>, table: AliasTable): string | null {
  for (const key of [...(table.timestamp ?? []), ...PATTERN_TIME_FIELDS]) {
    if (key === 'time') {
      const joined = joinedTime(fields);
      if (joined !== '') return joined;
    }
    if (!has(fields, key)) continue;
    const found = formatTimeOfDay(fields[key]);
    if (found !== '') return found;
  }
  return null;
}

const ID_TIME = /^log-(\d+)-\d+$/;

// The tooltip of a time that is the arrival time.
export const ARRIVAL_TITLE = 'Arrival time: the line has no time of its own';

export interface EntryTime {
  text: string;
  // True when the text is the time the entry arrived, because the entry
  // holds no time of its own that could be read.
  arrival: boolean;
}

// The entry's own time, else the time it arrived (from its id, else its
// "_received_at").
export function entryTimeOf(item: LogItem, table: AliasTable = DEFAULT_ALIASES): EntryTime {
  const structured = structuredOf(item);
  if (structured) {
    const t = timeIn(structured, table);
    if (t !== null) return { text: t, arrival: false };
  }
  const json = jsonOf(item);
  if (isObject(json)) {
    const t = timeIn(json, table);
    if (t !== null) return { text: t, arrival: false };
  }
  const m = typeof item.id === 'string' ? ID_TIME.exec(item.id) : null;
  const arrived = m ? timeOfDay(Number(m[1])) : formatTimeOfDay(item._received_at);
  return { text: arrived, arrival: arrived !== '' };
}

export function entryTime(item: LogItem, table: AliasTable = DEFAULT_ALIASES): string {
  return entryTimeOf(item, table).text;
}

function messageIn(fields: Record<string, unknown>, table: AliasTable): string | null {
  const key = firstPresent(fields, table.summary ?? []) ?? (has(fields, 'message') ? 'message' : null);
  if (key !== null) return asText(fields[key]);
  let best: string | null = null;
  for (const [name, value] of Object.entries(fields)) {
    if (typeof value !== 'string' || value === '' || NOT_MESSAGE.has(name.toLowerCase())) continue;
    if (best === null || value.length > best.length) best = value;
  }
  return best;
}

// Summary candidates of the default list that name a part of an HTTP
// exchange (an access line's request path, its status), not the line's
// message: a parsed line with only these shows its own line.
const EXCHANGE_PARTS = new Set(['request', 'response']);

// The message field of a parsed line (a tab's own summary list is taken as
// it is).
function parsedMessageIn(fields: Record<string, unknown>, table: AliasTable): string | null {
  const own = table.summary !== DEFAULT_ALIASES.summary;
  const candidates = (table.summary ?? []).filter((c) => own || !EXCHANGE_PARTS.has(c));
  const key = firstPresent(fields, candidates) ?? (has(fields, 'message') ? 'message' : null);
  return key === null ? null : asText(fields[key]);
}

export function entryMessage(item: LogItem, table: AliasTable = DEFAULT_ALIASES): string {
  const multi = multilineOf(item);
  if (multi) return multi.lines.join('\n');
  const structured = item.Structured as { raw?: unknown; fields?: unknown } | undefined;
  if (isObject(structured)) {
    // A parsed line: its message field, else the line itself (not the
    // longest of its values, which is a path or an address as often).
    const m = isObject(structured.fields) ? parsedMessageIn(structured.fields, table) : null;
    if (m !== null) return m;
    if (typeof structured.raw === 'string') return structured.raw;
  }
  const json = item.Json as { raw?: unknown; value?: unknown } | undefined;
  if (isObject(json)) {
    // A JSON line the same: its message field, else the line itself.
    const m = isObject(json.value) ? parsedMessageIn(json.value, table) : null;
    if (m !== null) return m;
    if (typeof json.raw === 'string') return json.raw;
  }
  if (isObject(item.value)) {
    const m = messageIn(item.value, table);
    if (m !== null) return m;
  }
  if (typeof item.Plain === 'string') return item.Plain;
  if (typeof item.raw === 'string') return item.raw;
  return '';
}

export function severityOf(value: unknown): SeverityMeta {
  if (typeof value === 'number' && Number.isFinite(value)) {
    if (value <= 10) return SEVERITY.trace;
    if (value <= 20) return SEVERITY.debug;
    if (value <= 30) return SEVERITY.info;
    if (value <= 40) return SEVERITY.warn;
    if (value <= 50) return SEVERITY.error;
    return SEVERITY.fatal;
  }
  if (typeof value === 'string') {
    const word = value.trim().toLowerCase();
    // A word not in the table is no level: "FINE" is not "fatal" for its "f".
    const level = Object.prototype.hasOwnProperty.call(SEVERITY_WORDS, word) ? SEVERITY_WORDS[word] : undefined;
    if (level) return SEVERITY[level];
  }
  return SEVERITY.unknown;
}

// A syslog priority's severity (the priority mod 8) as a level: 0-2 fatal,
// 3 error, 4 warn, 5-6 info, 7 debug. The program gives parsed fields the
// same "level" (pipeline::normalize_level), so filters and counts agree.
const PRIORITY_LEVELS: readonly SeverityLevel[] = ['fatal', 'fatal', 'fatal', 'error', 'warn', 'info', 'info', 'debug'];
const PRIORITY_FIELDS = ['_priority', 'pri'];
const LINE_PRIORITY = /^<(\d{1,3})>/;

// The level of a priority (0 to 191, as digits or a number), or null.
export function prioritySeverity(value: unknown): SeverityMeta | null {
  const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value : null;
  if (text === null || !/^\d{1,3}$/.test(text)) return null;
  const priority = Number(text);
  return priority > 191 ? null : SEVERITY[PRIORITY_LEVELS[priority % 8]];
}

export function entrySeverity(item: LogItem, table: AliasTable = DEFAULT_ALIASES): SeverityMeta {
  const candidates = table.severity ?? [];
  const sets = [structuredOf(item), jsonOf(item)];
  for (const fields of sets) {
    if (!isObject(fields)) continue;
    const key = firstPresent(fields, candidates) ?? (has(fields, 'level') ? 'level' : null);
    if (key !== null) return severityOf(fields[key]);
  }
  // No level field: a syslog priority, in a field or at the start of the line.
  for (const fields of sets) {
    if (!isObject(fields)) continue;
    for (const name of PRIORITY_FIELDS) {
      const level = has(fields, name) ? prioritySeverity(fields[name]) : null;
      if (level) return level;
    }
  }
  const line = LINE_PRIORITY.exec(rawText(item));
  return (line && prioritySeverity(line[1])) || SEVERITY.unknown;
}

// ---- previews and raw text ------------------------------------------------------

// The value at a path: segments split at "."; a segment ending in "[*]"
// takes the first element of that array.
export function valueAtPath(fields: unknown, path: string): unknown {
  let at: unknown = fields;
  for (const segment of path.split('.')) {
    if (!isObject(at)) return undefined;
    if (segment.endsWith('[*]')) {
      const arr = at[segment.slice(0, -3)];
      if (!Array.isArray(arr)) return undefined;
      at = arr[0];
    } else {
      if (!Object.prototype.hasOwnProperty.call(at, segment)) return undefined;
      at = at[segment];
    }
  }
  return at;
}

export function fieldPreviews(fields: Record<string, unknown> | null, custom: AliasTable, paths: readonly string[] = []): Map<string, string> {
  const out = new Map<string, string>();
  if (!fields) return out;
  for (const [name, value] of Object.entries(fields)) if (!NOT_PREVIEWED.has(name)) out.set(name, previewOf(value));
  for (const [name, candidates] of Object.entries(custom)) {
    if (out.has(name)) continue;
    const key = firstPresent(fields, candidates);
    if (key !== null) out.set(name, previewOf(fields[key]));
  }
  for (const path of paths) {
    if (out.has(path) || !(path.includes('.') || path.includes('['))) continue;
    const v = valueAtPath(fields, path);
    if (v !== undefined) out.set(path, previewOf(v));
  }
  return out;
}

export function rawText(item: LogItem): string {
  const structured = item.Structured as { raw?: unknown } | undefined;
  if (isObject(structured) && typeof structured.raw === 'string') return structured.raw;
  const json = item.Json as { raw?: unknown } | undefined;
  if (isObject(json) && typeof json.raw === 'string') return json.raw;
  const multi = multilineOf(item);
  if (multi) return multi.lines.join('\n');
  if (typeof item.Plain === 'string') return item.Plain;
  return '';
}

// ---- the model ----------------------------------------------------------------

function structuredOf(item: LogItem): Record<string, unknown> | null {
  const s = item.Structured as { fields?: unknown } | undefined;
  return isObject(s) && isObject(s.fields) ? s.fields : null;
}

function jsonOf(item: LogItem): unknown {
  const j = item.Json as { value?: unknown } | undefined;
  return isObject(j) ? j.value : undefined;
}

function multilineOf(item: LogItem): { lines: string[]; format: string | null } | null {
  const m = item.Multiline as { lines?: unknown; format?: unknown } | undefined;
  if (!isObject(m) || !Array.isArray(m.lines)) return null;
  return { lines: m.lines.map((l) => asText(l)), format: typeof m.format === 'string' && m.format ? m.format : null };
}

// ---- key order ----------------------------------------------------------------

// The back end keeps a JSON value with its object keys in ascending order;
// the line it was read from holds them in the order they were logged. The
// value with the line's order: each object's keys in the order the line's
// matching object has them, keys the line lacks (an added "timestamp")
// after them. A line that is no JSON, or a JSON text holding the document as
// a string, gives what it can; the value itself is never changed.
function readLine(raw: string): unknown {
  const text = raw.trim();
  if (text === '' || (text[0] !== '{' && text[0] !== '"' && text[0] !== '[')) return undefined;
  try {
    const first: unknown = JSON.parse(text);
    if (typeof first !== 'string') return first;
    const inner = first.trim();
    return inner[0] === '{' || inner[0] === '[' ? JSON.parse(inner) : undefined;
  } catch {
    return undefined;
  }
}

function reorder(value: unknown, order: unknown): unknown {
  if (Array.isArray(value)) {
    return Array.isArray(order) ? value.map((v, i) => reorder(v, order[i])) : value;
  }
  if (!isObject(value) || !isObject(order)) return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(order)) if (Object.prototype.hasOwnProperty.call(value, key)) out[key] = reorder(value[key], order[key]);
  for (const key of Object.keys(value)) if (!Object.prototype.hasOwnProperty.call(out, key)) out[key] = value[key];
  return out;
}

export function inLineOrder<T>(value: T, raw: unknown): T {
  if (typeof raw !== 'string' || (!isObject(value) && !Array.isArray(value))) return value;
  const order = readLine(raw);
  return order === undefined ? value : (reorder(value, order) as T);
}

interface Cached {
  table: AliasTable;
  paths: string;
  model: EntryModel;
}
const models = new WeakMap<object, Cached>();

export function buildEntryModel(item: LogItem, table: AliasTable = DEFAULT_ALIASES, paths: readonly string[] = []): EntryModel {
  // Fields in the order the line logged them (the tree, the header's fields
  // and what is copied from them follow it).
  const structured = inLineOrder(structuredOf(item), (item.Structured as { raw?: unknown } | undefined)?.raw);
  const json = inLineOrder(jsonOf(item), (item.Json as { raw?: unknown } | undefined)?.raw);
  const multi = multilineOf(item);
  const fields = structured ?? (isObject(json) ? json : null);
  const custom = customAliasesOf(table);
  const severityMeta = entrySeverity(item, table);
  const s = item.Structured as { confidence?: unknown } | undefined;
  const source = item._source;
  const time = entryTimeOf(item, table);
  return {
    id: typeof item.id === 'string' ? item.id : '',
    jsonValue: json,
    structuredFields: structured,
    multilineLines: multi ? multi.lines : null,
    multilineFormat: multi ? multi.format : null,
    plainText: typeof item.Plain === 'string' ? item.Plain : null,
    confidence: isObject(s) && typeof s.confidence === 'number' ? s.confidence : 0,
    fields,
    customAliases: custom,
    timestampStr: time.text,
    timestampArrival: time.arrival,
    messageStr: entryMessage(item, table),
    severityMeta,
    severityBorderClass: `border-${severityMeta.className}`,
    fieldPreviews: fieldPreviews(fields, custom, paths),
    rawLogText: rawText(item),
    source: source === undefined || source === null ? null : asText(source)
  };
}

// The model of an item, computed once per item object, alias table and set
// of requested paths (items are kept exactly as received, so an item object
// never changes under its model).
export function entryModel(item: LogItem, table: AliasTable = DEFAULT_ALIASES, paths: readonly string[] = []): EntryModel {
  const key = paths.length === 0 ? '' : paths.join('\n');
  const hit = models.get(item);
  if (hit && hit.table === table && hit.paths === key) return hit.model;
  const model = buildEntryModel(item, table, paths);
  models.set(item, { table, paths: key, model });
  return model;
}

// ---- header order -----------------------------------------------------------

// Whether a name stands for a field of this entry, itself or through a custom
// alias (then the first present candidate is the one shown).
export function resolvesThroughAliases(name: string, fields: Record<string, unknown> | null, custom: AliasTable): boolean {
  if (!fields || name.startsWith('$')) return false;
  if (has(fields, name)) return true;
  const candidates = custom[name];
  return !!candidates && firstPresent(fields, candidates) !== null;
}

// The names of a row's header line, in order. A tab's own order gets the
// special fields it lacks in front (as the field panel builds it).
// Kept per model for the last order asked, so a row shown again over a new
// window gets the same array and its header is not built again.
const orders = new WeakMap<EntryModel, { fieldOrder: readonly string[]; order: string[] }>();

export function headerOrder(model: EntryModel, fieldOrder: readonly string[]): string[] {
  const hit = orders.get(model);
  if (hit && hit.fieldOrder === fieldOrder) return hit.order;
  const order = buildHeaderOrder(model, fieldOrder);
  orders.set(model, { fieldOrder, order });
  return order;
}

function buildHeaderOrder(model: EntryModel, fieldOrder: readonly string[]): string[] {
  const fields = model.fields;
  const base: string[] =
    fieldOrder.length > 0
      ? [...SPECIAL_FIELDS.filter((s) => !fieldOrder.includes(s)), ...fieldOrder]
      : [...SPECIAL_FIELDS, ...(fields ? Object.keys(fields) : [])];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const name of base) {
    if (seen.has(name)) continue;
    const keep =
      name.startsWith('$') ||
      (fields !== null && Object.prototype.hasOwnProperty.call(fields, name)) ||
      resolvesThroughAliases(name, fields, model.customAliases) ||
      name.includes('.') ||
      name.includes('[');
    if (!keep) continue;
    seen.add(name);
    out.push(name);
  }
  for (const name of Object.keys(model.customAliases)) {
    if (!seen.has(name) && resolvesThroughAliases(name, fields, model.customAliases)) {
      seen.add(name);
      out.push(name);
    }
  }
  return out;
}

export type HeaderItem =
  | { kind: 'severity' }
  | { kind: 'timestamp'; text: string; arrival: boolean }
  | { kind: 'source'; text: string }
  | { kind: 'summary' }
  | { kind: 'field'; name: string; preview: string };

// What the header line draws, from the order: special items always (the
// source only when the entry has one and it is visible), other names only
// for entries with fields, when visible and previewed.
export function headerItems(model: EntryModel, order: readonly string[], visible: ReadonlySet<string>): HeaderItem[] {
  const out: HeaderItem[] = [];
  for (const name of order) {
    if (name === '$severity') out.push({ kind: 'severity' });
    else if (name === '$timestamp') out.push({ kind: 'timestamp', text: model.timestampStr, arrival: model.timestampArrival });
    else if (name === '$summary') out.push({ kind: 'summary' });
    else if (name === '$_source') {
      if (model.source !== null && visible.has('$_source')) out.push({ kind: 'source', text: model.source });
    } else if (!name.startsWith('$') && model.fields && visible.has(name)) {
      // Names the previews leave out (message, level, ...) are previewed here.
      const preview =
        model.fieldPreviews.get(name) ?? (Object.prototype.hasOwnProperty.call(model.fields, name) ? previewOf(model.fields[name]) : undefined);
      if (preview !== undefined) out.push({ kind: 'field', name, preview });
    }
  }
  return out;
}

// The entry's visible fields that the header order does not list: its own
// fields first, then the previewed aliases and paths.
export function remainingFields(model: EntryModel, order: readonly string[], visible: ReadonlySet<string>): { name: string; preview: string }[] {
  const fields = model.fields;
  if (!fields) return [];
  const listed = new Set(order);
  const out: { name: string; preview: string }[] = [];
  for (const name of Object.keys(fields)) {
    if (visible.has(name) && !listed.has(name)) {
      listed.add(name);
      out.push({ name, preview: model.fieldPreviews.get(name) ?? previewOf(fields[name]) });
    }
  }
  for (const [name, preview] of model.fieldPreviews) if (visible.has(name) && !listed.has(name)) out.push({ name, preview });
  return out;
}

export function isEntry(item: WindowItem): item is LogItem {
  return !isMarkerItem(item);
}

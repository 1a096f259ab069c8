// The rules of the sources editor that do not depend on the screen: default
// ports, the checks of one source, and the example commands.

import { errorText, invoke } from '$lib/shell';
import { DEFAULT_BIND_ADDRESS, isNetworkKind, type SourceKind, type TabSource } from '$lib/tabs/types';

export const DEFAULT_PORTS = { tcp: 9000, udp: 9001, http: 9002 } as const;
export const ANY_ADDRESS = '[::]';
export const PUBLIC_WARNING = 'Accepts connections from any network device (IPv4 and IPv6)';

export interface Conflict {
  port: number;
  type: string;
  conflictingTabs: { tabId: string; tabName: string }[];
}

export interface Validation {
  isValid: boolean;
  errors: string[];
  warnings: string[];
  conflicts: Conflict[];
}

export const VALID: Validation = { isValid: true, errors: [], warnings: [], conflicts: [] };

const invalid = (error: string): Validation => ({ isValid: false, errors: [error], warnings: [], conflicts: [] });

// The first free port of a kind, counting up from its default.
export function proposePort(kind: 'tcp' | 'udp' | 'http', sources: TabSource[]): number {
  const used = new Set(sources.filter((s) => s.type === kind).map((s) => s[kind]?.port));
  let port: number = DEFAULT_PORTS[kind];
  while (used.has(port)) port++;
  return port;
}

export function newSource(kind: SourceKind, existing: TabSource[]): TabSource {
  if (kind === 'file') return { type: 'file', enabled: true, file: { path: '', loadExisting: true } };
  return { type: kind, enabled: true, [kind]: { port: proposePort(kind, existing), bind_address: DEFAULT_BIND_ADDRESS } };
}

// "abc" → 0, "9000" → 9000.
export function parsePort(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

function bindOf(source: TabSource): string {
  return (isNetworkKind(source.type) && source[source.type]?.bind_address) || DEFAULT_BIND_ADDRESS;
}

// The same port and kind among the editor's other sources.
export function quickCheck(source: TabSource, others: TabSource[]): Validation | null {
  if (!isNetworkKind(source.type)) return null;
  const port = source[source.type]?.port;
  const clash = others.some((o) => o.type === source.type && o[source.type as 'tcp']?.port === port);
  return clash ? invalid(`Port ${port} is already used by another ${source.type.toUpperCase()} source in this tab`) : null;
}

interface TabSources {
  id: string;
  name: string;
  sources: { type: string; port?: number; bind_address?: string }[];
}

// `held`: the port of this source as it runs now (an edit of a running
// source): its own listener holds the port, and it is stopped before the
// edited source starts.
export async function checkPort(port: number, type: string, bindAddress: string, held = false): Promise<Validation> {
  if (!(port >= 1024 && port <= 65535)) return invalid(`Port must be between 1024 and 65535 (got ${port})`);
  let free = true;
  try {
    free = await invoke<boolean>('check_port_available', { port, protocol: type, bindAddress });
  } catch (error) {
    console.warn(`Failed to check port availability: ${errorText(error)}`);
  }
  if (free || held) return VALID;
  let tabs: TabSources[] = [];
  try {
    tabs = (await invoke<TabSources[]>('get_all_tab_sources')) ?? [];
  } catch (error) {
    console.warn(`Failed to get all tab sources: ${errorText(error)}`);
  }
  // A listener is shared only on the same address; another address is
  // another socket, whose start would fail.
  const conflicting = tabs
    .filter((t) =>
      (t.sources ?? []).some(
        (s) => s.type === type && s.port === port && (s.bind_address || DEFAULT_BIND_ADDRESS) === bindAddress
      )
    )
    .map((t) => ({ tabId: t.id, tabName: t.name }));
  if (conflicting.length === 0) return invalid(`Port ${port} is already in use by another application`);
  return {
    isValid: true,
    errors: [],
    warnings: [`Port ${port} is shared with tab(s): ${conflicting.map((c) => c.tabName).join(', ')}`],
    conflicts: [{ port, type, conflictingTabs: conflicting }]
  };
}

// The full check of one source (confirm, and after an edit). `before`: the
// saved source an edit started from.
export async function validateSource(source: TabSource, others: TabSource[], quick = true, before?: TabSource): Promise<Validation> {
  if (!source.enabled) return VALID;
  if (quick) {
    const q = quickCheck(source, others);
    if (q) return q;
  }
  if (isNetworkKind(source.type)) {
    const port = source[source.type]?.port ?? 0;
    const held = !!before?.enabled && before.type === source.type && before[source.type]?.port === port;
    return checkPort(port, source.type, bindOf(source), held);
  }
  if (!source.file?.path?.trim()) return invalid('File path is required');
  return VALID;
}

const posix = (s: string) => `'${s.replace(/'/g, `'\\''`)}'`;
const pwsh = (s: string) => `'${s.replace(/'/g, `''`)}'`;

export const TEST_LINE = '{"msg":"hello"}';

export function isWindowsPlatform(platform: string = typeof navigator !== 'undefined' ? navigator.platform : ''): boolean {
  return /^Win/.test(platform);
}

// The command that sends one test line to a network source, in the shell of
// this system: PowerShell on Windows, bash/zsh elsewhere. A file source has
// none: the file is the user's own log, the program never suggests writing
// into it.
export function exampleCommand(source: TabSource, windows = isWindowsPlatform()): { shell: string; command: string } | null {
  const line = TEST_LINE;
  const example = (bash: string, powershell: string) => (windows ? { shell: 'PowerShell', command: powershell } : { shell: 'bash/zsh', command: bash });
  switch (source.type) {
    case 'tcp': {
      const port = source.tcp?.port ?? 0;
      return example(
        `echo ${posix(line)} | nc localhost ${port}`,
        `$c = New-Object Net.Sockets.TcpClient('localhost', ${port}); $w = New-Object IO.StreamWriter($c.GetStream()); $w.WriteLine(${pwsh(line)}); $w.Flush(); $c.Close()`
      );
    }
    case 'udp': {
      // 127.0.0.1: "localhost" may resolve to ::1 first, which a listener on
      // 127.0.0.1 never sees.
      const port = source.udp?.port ?? 0;
      return example(
        `echo ${posix(line)} | nc -u -w1 127.0.0.1 ${port}`,
        `$u = New-Object Net.Sockets.UdpClient; $b = [Text.Encoding]::UTF8.GetBytes(${pwsh(line)}); $u.Send($b, $b.Length, '127.0.0.1', ${port}) | Out-Null; $u.Close()`
      );
    }
    case 'http': {
      const url = `http://localhost:${source.http?.port ?? 0}`;
      return example(`curl -X POST ${url} -d ${posix(line)}`, `Invoke-RestMethod -Uri ${url} -Method POST -Body ${pwsh(line)}`);
    }
    case 'file':
      return null;
  }
}

// Per-row state is keyed "idx_{i}" for saved rows: after row `removed` goes,
// the rows behind it move up one and take their state with them.
export function shiftKeysAfterRemoval<T>(byKey: Record<string, T>, removed: number): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [key, value] of Object.entries(byKey)) {
    const m = /^idx_(\d+)$/.exec(key);
    if (!m) {
      out[key] = value;
      continue;
    }
    const i = Number(m[1]);
    if (i < removed) out[key] = value;
    else if (i > removed) out[`idx_${i - 1}`] = value;
  }
  return out;
}

export const FILE_FILTERS = [
  { name: 'Log Files', extensions: ['log', 'txt', 'json'] },
  { name: 'All Files', extensions: ['*'] }
];

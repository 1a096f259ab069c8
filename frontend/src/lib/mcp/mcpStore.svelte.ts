// The window's MCP server store: the user's server settings (kept in the
// web view's local storage), whether the server runs and how many clients
// it has, as the back end last said.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export const MCP_SETTINGS_KEY = 'brindlex_mcp_settings';
export const DEFAULT_MCP_PORT = 3100;
export const PORT_RANGE_ERROR = 'Port must be between 1024 and 65535';

// A port the server may take: a whole number from 1024 to 65535.
export function validPort(port: unknown): port is number {
  return typeof port === 'number' && Number.isInteger(port) && port >= 1024 && port <= 65535;
}

export interface McpSettings {
  enabled: boolean;
  port: number;
  autoStart: boolean;
}

export interface McpServerStatus {
  running: boolean;
  client_count: number;
  // Addresses the back end reports for the running server (carrying what
  // the server requires of a caller), null while stopped.
  http_url?: string | null;
  sse_url?: string | null;
  // The secret an agent must send; it stays the same over restarts of the
  // server until it is rotated.
  token?: string | null;
  [key: string]: unknown;
}

// The saved settings over the defaults; values of the wrong kind are
// ignored, and a port saved under the older key `ssePort` still counts.
export function readMcpSettings(text: string | null): McpSettings {
  const out: McpSettings = { enabled: false, port: DEFAULT_MCP_PORT, autoStart: false };
  if (!text) return out;
  const v = JSON.parse(text) as Record<string, unknown>;
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  if (typeof v.enabled === 'boolean') out.enabled = v.enabled;
  // A stored port outside the range is ignored.
  if (validPort(v.port)) out.port = v.port;
  else if (v.port === undefined && validPort(v.ssePort)) out.port = v.ssePort;
  if (typeof v.autoStart === 'boolean') out.autoStart = v.autoStart;
  return out;
}

export class McpStore {
  enabled = $state(false);
  port = $state(DEFAULT_MCP_PORT);
  autoStart = $state(false);
  isRunning = $state(false);
  clientCount = $state(0);
  // The server's own address from its last status, when it gave one.
  serverUrl = $state<string | null>(null);
  // The back end's last status as it came.
  private lastStatus = $state<McpServerStatus | null>(null);

  constructor(private readonly storage: Storage | null = typeof localStorage === 'undefined' ? null : localStorage) {
    this.load();
  }

  // "http://localhost:3100" while running, else "Not running".
  get connectionInfo(): string {
    return this.isRunning ? (this.serverUrl ?? `http://localhost:${this.port}`) : 'Not running';
  }

  load(): void {
    try {
      const s = readMcpSettings(this.storage?.getItem(MCP_SETTINGS_KEY) ?? null);
      this.enabled = s.enabled;
      this.port = s.port;
      this.autoStart = s.autoStart;
    } catch (error) {
      log.error(`[MCP] Failed to load settings: ${errorText(error)}`);
    }
  }

  save(): void {
    try {
      this.storage?.setItem(MCP_SETTINGS_KEY, JSON.stringify({ enabled: this.enabled, port: this.port, autoStart: this.autoStart }));
    } catch (error) {
      log.error(`[MCP] Failed to save settings: ${errorText(error)}`);
    }
  }

  async refreshStatus(): Promise<void> {
    try {
      this.apply(await invoke<McpServerStatus>('get_mcp_server_status'));
    } catch (error) {
      log.error(`[MCP] Failed to get server status: ${errorText(error)}`);
      this.apply(null);
    }
  }

  // A new token from the back end: the old one stops working at once, so
  // every agent has to be given the new addresses. Failures pass on.
  async rotateToken(): Promise<void> {
    this.apply(await invoke<McpServerStatus>('rotate_mcp_token'));
    log.info('[MCP] Access token rotated');
  }

  // Whether an access token is in force (its value is no log line).
  get hasToken(): boolean {
    return typeof this.lastStatus?.token === 'string' && this.lastStatus.token !== '';
  }

  private apply(s: McpServerStatus | null): void {
    const status = s && typeof s === 'object' ? s : null;
    this.isRunning = status?.running === true;
    this.clientCount = typeof status?.client_count === 'number' ? status.client_count : 0;
    this.serverUrl = typeof status?.http_url === 'string' && status.http_url ? status.http_url : null;
    this.lastStatus = status;
  }

  // The port the running server listens on, as its status says (the
  // settings' port otherwise).
  get shownPort(): number {
    const p = this.lastStatus?.port;
    return this.isRunning && typeof p === 'number' ? p : this.port;
  }

  // The addresses an agent uses while the server runs: the back end's own
  // (they carry what the server requires of a caller) or, without them, the
  // plain loopback addresses of the port.
  get httpUrl(): string {
    return this.statusUrl('http_url') ?? `http://localhost:${this.port}/`;
  }
  get sseUrl(): string {
    return this.statusUrl('sse_url') ?? `http://localhost:${this.port}/sse`;
  }
  // The REST routes' base: the HTTP address with the path "/api".
  restUrl(route = ''): string {
    const u = new URL(this.httpUrl);
    u.pathname = `/api${route}`;
    return u.toString();
  }
  private statusUrl(key: string): string | null {
    const v = this.lastStatus?.[key];
    return this.isRunning && typeof v === 'string' && v !== '' ? v : null;
  }

  // Start-up: the current status, then the server when it is enabled with
  // auto-start and not running yet.
  async initialize(): Promise<void> {
    await this.refreshStatus();
    if (this.enabled && this.autoStart && !this.isRunning) {
      try {
        await this.startServer();
      } catch (error) {
        log.error(`[MCP] Failed to auto-start server: ${errorText(error)}`);
      }
    }
  }

  // Acts only when the flag changes: the settings page sets all three values
  // on every save, and a restart would cut every connected agent.
  async setEnabled(enabled: boolean): Promise<void> {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.save();
    if (enabled && this.autoStart) await this.startServer();
    else if (!enabled) await this.stopServer();
  }

  // Restarts a running server only when the port changes.
  async setPort(port: number): Promise<void> {
    if (!validPort(port)) throw new Error(PORT_RANGE_ERROR);
    if (port === this.port) return;
    this.port = port;
    this.save();
    if (this.isRunning) {
      await this.stopServer();
      await this.startServer();
    }
  }

  setAutoStart(autoStart: boolean): void {
    if (autoStart === this.autoStart) return;
    this.autoStart = autoStart;
    this.save();
  }

  async startServer(): Promise<void> {
    if (this.isRunning) {
      log.info('[MCP] Server already running');
      return;
    }
    try {
      await invoke('start_mcp_server', { port: this.port });
    } catch (error) {
      log.error(`[MCP] Failed to start server: ${errorText(error)}`);
      throw error;
    }
    // Running shows once the back end's status is in: until then the page
    // has no address that carries the token, and an agent given the bare
    // port would be refused.
    await this.refreshStatus();
    // The address without what it may carry for callers (a token is no log line).
    log.info(`[MCP] Server started on http://localhost:${this.port}`);
  }

  async stopServer(): Promise<void> {
    if (!this.isRunning) {
      log.info('[MCP] Server not running');
      return;
    }
    try {
      await invoke('stop_mcp_server');
    } catch (error) {
      log.error(`[MCP] Failed to stop server: ${errorText(error)}`);
      // The server may have ended by itself: show what the back end says.
      await this.refreshStatus();
      throw error;
    }
    // (the token outlives the server)
    this.apply(this.lastStatus && { ...this.lastStatus, running: false, client_count: 0, http_url: null, sse_url: null });
    log.info('[MCP] Server stopped');
  }
}

export const mcpStore = new McpStore();

// The window's MCP server store: the user's server settings (kept in the
// web view's local storage), whether the server runs and how many clients
// it has, as the back end last said.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export const MCP_SETTINGS_KEY = 'brindlex_mcp_settings';
export const DEFAULT_MCP_PORT = 3100;

export interface McpSettings {
  enabled: boolean;
  port: number;
  autoStart: boolean;
}

export interface McpServerStatus {
  running: boolean;
  client_count: number;
  // Addresses the back end reports for the running server, when it does.
  url?: string;
  sse_url?: string;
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
  if (typeof v.port === 'number') out.port = v.port;
  else if (v.port === undefined && typeof v.ssePort === 'number') out.port = v.ssePort;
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
      const s = await invoke<McpServerStatus>('get_mcp_server_status');
      this.isRunning = s?.running === true;
      this.clientCount = typeof s?.client_count === 'number' ? s.client_count : 0;
      this.serverUrl = typeof s?.url === 'string' && s.url ? s.url : null;
    } catch (error) {
      log.error(`[MCP] Failed to get server status: ${errorText(error)}`);
      this.isRunning = false;
      this.clientCount = 0;
      this.serverUrl = null;
    }
  }

  // Start-up: the current status.
  async initialize(): Promise<void> {
    await this.refreshStatus();
  }
}

export const mcpStore = new McpStore();

// The built-in MCP test client as the settings page drives it: connect to
// the program's own server, list its tools, and call one with arguments
// written as JSON.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import type { McpStore } from './mcpStore.svelte';

export interface McpTool {
  name: string;
  description: string;
  input_schema: unknown;
}

export interface McpClientStatus {
  connected: boolean;
  server_url: string;
  server_info: { name: string; version: string } | null;
  tools: McpTool[];
}

export interface ToolResult {
  content: unknown[];
  isError?: boolean;
  [key: string]: unknown;
}

function initialStatus(): McpClientStatus {
  return { connected: false, server_url: '', server_info: null, tools: [] };
}

function schemaProperties(schema: unknown): [string, Record<string, unknown>][] {
  const props = (schema as { properties?: unknown } | null)?.properties;
  if (!props || typeof props !== 'object' || Array.isArray(props)) return [];
  return Object.entries(props as Record<string, unknown>).filter(
    (e): e is [string, Record<string, unknown>] => !!e[1] && typeof e[1] === 'object'
  );
}

export function hasParameters(schema: unknown): boolean {
  return schemaProperties(schema).length > 0;
}

// The argument text a tool starts with: each property's default, or the
// empty value of its type; properties of other types are left out.
export function defaultArguments(schema: unknown): string {
  const out: Record<string, unknown> = {};
  const empty: Record<string, () => unknown> = {
    string: () => '',
    number: () => 0,
    boolean: () => false,
    array: () => [],
    object: () => ({})
  };
  for (const [name, prop] of schemaProperties(schema)) {
    const type = typeof prop.type === 'string' ? prop.type : '';
    if (!(type in empty)) continue;
    out[name] = 'default' in prop ? prop.default : empty[type]();
  }
  return JSON.stringify(out, null, 4);
}

// The arguments sent for an argument text: the object when it has a key,
// none otherwise. A text that is not a JSON object fails.
export function parseArguments(text: string): Record<string, unknown> | null {
  const value = JSON.parse(text.trim() === '' ? '{}' : text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new SyntaxError('The arguments must be a JSON object');
  return Object.keys(value).length > 0 ? (value as Record<string, unknown>) : null;
}

// A tool result as the dialog shows it: a text content that is a JSON
// object or array is shown as that JSON rather than as one escaped string;
// every other part stays as it came.
export function readableResult(result: ToolResult): string {
  const content = Array.isArray(result.content)
    ? result.content.map((c) => {
        const item = c as { type?: unknown; text?: unknown } | null;
        if (!item || item.type !== 'text' || typeof item.text !== 'string' || !/^\s*[[{]/.test(item.text)) return c;
        try {
          return { ...item, text: JSON.parse(item.text) as unknown };
        } catch {
          return c;
        }
      })
    : result.content;
  return JSON.stringify({ ...result, content }, null, 2);
}

export class McpTestClientStore {
  status = $state<McpClientStatus>(initialStatus());
  selectedTool = $state<McpTool | null>(null);
  toolArguments = $state('{}');
  lastResult = $state<ToolResult | null>(null);

  constructor(private readonly server: McpStore) {}

  async connect(): Promise<void> {
    try {
      await invoke('connect_mcp_test_client', { port: this.server.port });
      await this.refreshStatus();
      log.info('[MCP Test Client] Connected successfully');
    } catch (error) {
      log.error(`[MCP Test Client] Failed to connect: ${errorText(error)}`);
      throw error;
    }
  }

  async disconnect(): Promise<void> {
    try {
      await invoke('disconnect_mcp_test_client');
    } catch (error) {
      log.error(`[MCP Test Client] Failed to disconnect: ${errorText(error)}`);
      throw error;
    }
    this.status = initialStatus();
    this.selectedTool = null;
    this.lastResult = null;
    log.info('[MCP Test Client] Disconnected');
  }

  async refreshStatus(): Promise<void> {
    try {
      const s = await invoke<McpClientStatus>('get_mcp_test_client_status');
      this.status = {
        connected: s?.connected === true,
        server_url: typeof s?.server_url === 'string' ? s.server_url : '',
        server_info: s?.server_info ?? null,
        tools: Array.isArray(s?.tools) ? s.tools : []
      };
    } catch (error) {
      log.error(`[MCP Test Client] Failed to get status: ${errorText(error)}`);
      throw error;
    }
  }

  selectTool(tool: McpTool | null): void {
    this.selectedTool = tool;
    this.lastResult = null;
    this.toolArguments = tool ? defaultArguments(tool.input_schema) : '{}';
  }

  async callTool(name: string): Promise<ToolResult> {
    try {
      const args = parseArguments(this.toolArguments);
      const result = await invoke<ToolResult>('call_mcp_test_tool', { toolName: name, arguments: args });
      this.lastResult = result;
      return result;
    } catch (error) {
      log.error(`[MCP Test Client] Failed to call tool: ${errorText(error)}`);
      throw error;
    }
  }

  clearResult(): void {
    this.lastResult = null;
  }
}

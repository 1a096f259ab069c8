import { beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { MCP_SETTINGS_KEY, McpStore, PORT_RANGE_ERROR, readMcpSettings } from './mcpStore.svelte';
import { defaultArguments, McpTestClientStore, parseArguments, readableResult } from './testClient.svelte';

let shell: MockShell;
let running: boolean;

beforeEach(() => {
  running = false;
  shell = installMockShell({
    get_mcp_server_status: () => ({ running, client_count: running ? 2 : 0 }),
    start_mcp_server: () => {
      if (running) throw 'MCP server is already running';
      running = true;
      return null;
    },
    stop_mcp_server: () => {
      if (!running) throw 'MCP server is not running';
      running = false;
      return null;
    }
  });
});

const serverCalls = () => shell.recorded.filter((c) => c.command === 'start_mcp_server' || c.command === 'stop_mcp_server');

describe('MCP settings', () => {
  it.each([
    [null, { enabled: false, port: 3100, autoStart: false }],
    ['{"ssePort": 4100, "enabled": true}', { enabled: true, port: 4100, autoStart: false }],
    ['{"port": 5000, "ssePort": 4100}', { enabled: false, port: 5000, autoStart: false }],
    ['{"port": 80}', { enabled: false, port: 3100, autoStart: false }], // outside the range: ignored
    ['{"port": 3100.5, "autoStart": "yes"}', { enabled: false, port: 3100, autoStart: false }],
    ['{"port": "4000", "enabled": 1}', { enabled: false, port: 3100, autoStart: false }]
  ])('%s reads as %j', (text, settings) => {
    expect(readMcpSettings(text)).toEqual(settings);
  });
});

describe('MCP server store', () => {
  it('enabling without auto-start stores the flag and starts nothing', async () => {
    const s = new McpStore();
    await s.setEnabled(true);
    expect(JSON.parse(localStorage.getItem(MCP_SETTINGS_KEY)!)).toEqual({ enabled: true, port: 3100, autoStart: false });
    expect(serverCalls()).toEqual([]);
    s.setAutoStart(true);
    await s.setEnabled(false);
    await s.setEnabled(true); // the flag changed again: now auto-start starts it
    expect(serverCalls().map((c) => c.command)).toEqual(['start_mcp_server']);
    expect(s.isRunning).toBe(true);
  });

  it('restarts on a new port only, and refuses ports outside the range', async () => {
    const s = new McpStore();
    await s.startServer();
    await s.setPort(3100); // the same port: a save that changed something else
    await s.setEnabled(s.enabled);
    expect(serverCalls().map((c) => c.args)).toEqual([{ port: 3100 }]);
    await s.setPort(4200);
    expect(serverCalls().map((c) => [c.command, c.args])).toEqual([
      ['start_mcp_server', { port: 3100 }],
      ['stop_mcp_server', {}],
      ['start_mcp_server', { port: 4200 }]
    ]);
    for (const bad of [1023, 65536, 4000.5, NaN]) await expect(s.setPort(bad)).rejects.toThrow(PORT_RANGE_ERROR);
    expect(s.port).toBe(4200);
    expect(JSON.parse(localStorage.getItem(MCP_SETTINGS_KEY)!).port).toBe(4200);
  });

  it('auto-starts at start-up only when enabled, set to auto-start and not running', async () => {
    localStorage.setItem(MCP_SETTINGS_KEY, JSON.stringify({ enabled: true, port: 4300, autoStart: true }));
    const s = new McpStore();
    await s.initialize();
    expect(serverCalls().map((c) => c.args)).toEqual([{ port: 4300 }]);
    expect([s.isRunning, s.clientCount]).toEqual([true, 2]);
    await new McpStore().initialize(); // the server runs already
    expect(serverCalls()).toHaveLength(1);
  });

  it('passes failures on and counts a failed status as stopped', async () => {
    const s = new McpStore();
    shell.answer('start_mcp_server', () => {
      throw 'Failed to start MCP server: Address already in use';
    });
    await expect(s.startServer()).rejects.toThrow('Address already in use');
    expect(s.isRunning).toBe(false);
    shell.answer('get_mcp_server_status', () => {
      throw 'nope';
    });
    await s.refreshStatus();
    expect([s.isRunning, s.clientCount, s.connectionInfo]).toEqual([false, 0, 'Not running']);
  });

  it('shows the addresses the back end gives while running', async () => {
    shell.answer('get_mcp_server_status', () => ({
      running: true,
      client_count: 0,
      port: 3100,
      http_url: 'http://127.0.0.1:3100/?token=t1',
      sse_url: 'http://127.0.0.1:3100/sse?token=t1'
    }));
    const s = new McpStore();
    expect(s.httpUrl).toBe('http://localhost:3100/');
    await s.refreshStatus();
    expect([s.httpUrl, s.sseUrl, s.connectionInfo, s.restUrl('/tabs')]).toEqual([
      'http://127.0.0.1:3100/?token=t1',
      'http://127.0.0.1:3100/sse?token=t1',
      'http://127.0.0.1:3100/?token=t1',
      'http://127.0.0.1:3100/api/tabs?token=t1'
    ]);
  });

  it('says running after a start only once the status with the addresses is in', async () => {
    let answer: (() => void) | null = null;
    shell.answer(
      'get_mcp_server_status',
      () =>
        new Promise((resolve) => {
          answer = () => resolve({ running, client_count: 0, port: 3100, http_url: 'http://127.0.0.1:3100/?token=t1', sse_url: 'http://127.0.0.1:3100/sse?token=t1' });
        })
    );
    const s = new McpStore();
    const started = s.startServer();
    await flushAsync();
    expect(answer).not.toBeNull();
    // The server listens, but the page has no address with the token yet.
    expect([s.isRunning, s.connectionInfo]).toEqual([false, 'Not running']);
    answer!();
    await started;
    expect([s.isRunning, s.httpUrl, s.restUrl('/tabs')]).toEqual([true, 'http://127.0.0.1:3100/?token=t1', 'http://127.0.0.1:3100/api/tabs?token=t1']);
  });

  it('rotates the token: the new addresses replace the old, the token outlives a stop, a failure passes on', async () => {
    let token = 'a1';
    const status = () => ({
      running,
      client_count: 0,
      port: running ? 3100 : null,
      token,
      http_url: running ? `http://127.0.0.1:3100/?token=${token}` : null,
      sse_url: running ? `http://127.0.0.1:3100/sse?token=${token}` : null
    });
    shell.answer('get_mcp_server_status', status);
    shell.answer('rotate_mcp_token', () => {
      token = 'b2';
      return status();
    });
    const s = new McpStore();
    await s.startServer();
    expect([s.hasToken, s.httpUrl]).toEqual([true, 'http://127.0.0.1:3100/?token=a1']);
    await s.rotateToken();
    expect([s.httpUrl, s.sseUrl, s.restUrl()]).toEqual([
      'http://127.0.0.1:3100/?token=b2',
      'http://127.0.0.1:3100/sse?token=b2',
      'http://127.0.0.1:3100/api?token=b2'
    ]);
    await s.stopServer();
    expect([s.isRunning, s.hasToken, s.httpUrl]).toEqual([false, true, 'http://localhost:3100/']);
    shell.answer('rotate_mcp_token', () => {
      throw 'Failed to keep the MCP token: disk full';
    });
    await expect(s.rotateToken()).rejects.toThrow('disk full');
    expect(s.hasToken).toBe(true);
  });
});

describe('MCP test client', () => {
  it('writes default arguments by property type', () => {
    const schema = {
      type: 'object',
      properties: {
        tabId: { type: 'string' },
        limit: { type: 'number' },
        options: { type: 'object' },
        all: { type: 'boolean', default: true },
        ids: { type: 'array' },
        position: { type: 'string', default: 'above' },
        odd: { type: 'integer' }
      }
    };
    expect(JSON.parse(defaultArguments(schema))).toEqual({ tabId: '', limit: 0, options: {}, all: true, ids: [], position: 'above' });
    expect(defaultArguments(schema)).toContain('\n    "tabId": ""');
    expect(defaultArguments({ type: 'object' })).toBe('{}');
  });

  it.each([
    ['{}', null],
    ['  ', null],
    ['{"tabIndex": 0}', { tabIndex: 0 }]
  ])('arguments %j are sent as %j', (text, sent) => {
    expect(parseArguments(text)).toEqual(sent);
  });

  it.each([
    // JSON text content is shown as its JSON
    [{ content: [{ type: 'text', text: '{"tabs":[{"name":"Main"}]}' }] }, { content: [{ type: 'text', text: { tabs: [{ name: 'Main' }] } }] }],
    [{ content: [{ type: 'text', text: ' [1, 2]' }], isError: false }, { content: [{ type: 'text', text: [1, 2] }], isError: false }],
    // plain text, text that only looks like JSON, numbers and other kinds stay as they came
    [{ content: [{ type: 'text', text: 'Tab not found' }], isError: true }, { content: [{ type: 'text', text: 'Tab not found' }], isError: true }],
    [{ content: [{ type: 'text', text: '{not json' }] }, { content: [{ type: 'text', text: '{not json' }] }],
    [{ content: [{ type: 'text', text: '42' }] }, { content: [{ type: 'text', text: '42' }] }],
    [{ content: [{ type: 'image', data: '{}' }, null] }, { content: [{ type: 'image', data: '{}' }, null] }]
  ])('shows the result %j as %j', (result, shown) => {
    expect(JSON.parse(readableResult(result))).toEqual(shown);
  });

  it('connects on the store port, calls a tool, and fails on arguments that are not JSON', async () => {
    const tools = [{ name: 'get_tabs', description: 'Tabs', input_schema: { type: 'object', properties: {} } }];
    shell
      .answer('connect_mcp_test_client', null)
      .answer('get_mcp_test_client_status', { connected: true, server_url: 'http://localhost:4100', server_info: { name: 'brindlex', version: '1' }, tools })
      .answer('call_mcp_test_tool', { content: [{ type: 'text', text: '[]' }] })
      .answer('disconnect_mcp_test_client', null);
    const server = new McpStore();
    server.port = 4100;
    const c = new McpTestClientStore(server);
    await c.connect();
    expect(shell.calls('connect_mcp_test_client')[0].args).toEqual({ port: 4100 });
    expect(c.status.tools.map((t) => t.name)).toEqual(['get_tabs']);
    c.selectTool(c.status.tools[0]);
    expect(c.toolArguments).toBe('{}');
    await c.callTool('get_tabs');
    expect(shell.calls('call_mcp_test_tool')[0].args).toEqual({ toolName: 'get_tabs', arguments: null });
    expect(c.lastResult).toEqual({ content: [{ type: 'text', text: '[]' }] });
    c.toolArguments = '{"tabIndex": ';
    await expect(c.callTool('get_tabs')).rejects.toThrow(SyntaxError);
    expect(shell.calls('call_mcp_test_tool')).toHaveLength(1);
    await c.disconnect();
    expect([c.status.connected, c.selectedTool, c.lastResult]).toEqual([false, null, null]);
  });
});

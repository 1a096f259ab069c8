import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService } from '$lib/store';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import type { TabSource } from '$lib/tabs/types';
import { checkPort, exampleCommand, isWindowsPlatform, newSource, parsePort, proposePort, validateSource } from './editorLogic';
import { displayedStatus, droppedText, NOT_RUNNING, SourceController } from './sourceController';
import { sourceConfig } from '$lib/tabsettings/handlers';
import { compressedText, fileNotesOf, rotatedText, truncatedText } from './fileNotes';
import { clockText } from '$lib/statusbar/format';
import { contentImported, formatFileSize, markContentImported, newestPartLabel, reportSkippedLoad, skippedLoadText, skippedOf } from './initialLoad';
import { DEFAULT_TOAST_DURATION, ToastService } from '$lib/toast.svelte';
import { refusedOf, refusedText } from './refusals';

const tcp = (port: number, bind?: string, enabled = true): TabSource => ({
  type: 'tcp',
  enabled,
  tcp: { port, ...(bind ? { bind_address: bind } : {}) }
});

describe('editor rules', () => {
  it('proposes ports per kind', () => {
    const list: TabSource[] = [];
    list.push(newSource('tcp', list));
    list.push(newSource('tcp', list));
    list.push(newSource('udp', list));
    expect(list.map((s) => s[s.type as 'tcp']?.port)).toEqual([9000, 9001, 9001]);
    expect(proposePort('http', list)).toBe(9002);
    expect(newSource('file', list)).toEqual({ type: 'file', enabled: true, file: { path: '', loadExisting: true } });
  });

  it.each([
    ['abc', 0],
    ['9000', 9000],
    ['', 0]
  ])('port text %j is %d', (text, port) => expect(parsePort(text)).toBe(port));

  it.each([
    // port, available, tabs, expected error / warning
    [80, true, [], { error: 'Port must be between 1024 and 65535 (got 80)' }],
    [0, true, [], { error: 'Port must be between 1024 and 65535 (got 0)' }],
    [65535, true, [], { ok: true }],
    [9000, false, [], { error: 'Port 9000 is already in use by another application' }],
    [
      9000,
      false,
      [{ id: 'o', name: 'Other', sources: [{ type: 'tcp', port: 9000, bind_address: '127.0.0.1' }] }],
      { warning: 'Port 9000 is shared with tab(s): Other' }
    ],
    [
      9000,
      false,
      [{ id: 'o', name: 'Other', sources: [{ type: 'tcp', port: 9000, bind_address: '0.0.0.0' }] }],
      { error: 'Port 9000 is already in use by another application' }
    ],
    [
      9000,
      false,
      [{ id: 'o', name: 'Other', sources: [{ type: 'udp', port: 9000, bind_address: '127.0.0.1' }] }],
      { error: 'Port 9000 is already in use by another application' }
    ]
  ])('port %d (free %s) with tabs %j', async (port, free, tabs, expected) => {
    const shell = installMockShell({ check_port_available: free, get_all_tab_sources: tabs });
    const r = await checkPort(port, 'tcp', '127.0.0.1');
    if ('error' in expected) expect(r).toMatchObject({ isValid: false, errors: [expected.error] });
    else if ('warning' in expected) expect(r).toMatchObject({ isValid: true, warnings: [expected.warning] });
    else expect(r.isValid).toBe(true);
    expect(shell.calls('check_port_available').length).toBe(port >= 1024 ? 1 : 0);
  });

  it('lets an edit of a running source keep its own port, but not take another taken one', async () => {
    installMockShell({ check_port_available: false, get_all_tab_sources: [] });
    const running = tcp(9000);
    expect((await validateSource(tcp(9000, '[::]'), [], true, running)).isValid).toBe(true);
    expect((await validateSource(tcp(9001, '[::]'), [], true, running)).isValid).toBe(false);
    expect((await validateSource(tcp(9000, '[::]'), [], true, tcp(9000, undefined, false))).isValid).toBe(false);
  });

  it('counts an unanswered availability check as free', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installMockShell({});
    expect((await checkPort(9000, 'tcp', '127.0.0.1')).isValid).toBe(true);
  });

  it('refuses a same-port source of the editor and a blank file path', async () => {
    installMockShell({ check_port_available: true });
    const r = await validateSource(tcp(9000), [tcp(9000, '[::]'), { type: 'udp', enabled: true, udp: { port: 9001 } }]);
    expect(r.errors).toEqual(['Port 9000 is already used by another TCP source in this tab']);
    const f = await validateSource({ type: 'file', enabled: true, file: { path: '  ' } }, []);
    expect(f.errors).toEqual(['File path is required']);
    expect((await validateSource(tcp(80, undefined, false), [])).isValid).toBe(true);
  });

  it.each([
    // source, on Windows, shell, command
    [{ type: 'udp', enabled: true, udp: { port: 9001 } }, false, 'bash/zsh', `echo '{"msg":"hello"}' | nc -u -w1 127.0.0.1 9001`],
    [tcp(9000), false, 'bash/zsh', `echo '{"msg":"hello"}' | nc localhost 9000`],
    [{ type: 'http', enabled: true, http: { port: 9002 } }, false, 'bash/zsh', `curl -X POST http://localhost:9002 -d '{"msg":"hello"}'`],
    [{ type: 'http', enabled: true, http: { port: 9002 } }, true, 'PowerShell', `Invoke-RestMethod -Uri http://localhost:9002 -Method POST -Body '{"msg":"hello"}'`]
  ] as [TabSource, boolean, string, string][])('the example command for %j (Windows %s) is one %s line', (source, windows, shell, command) => {
    expect(exampleCommand(source, windows)).toEqual({ shell, command });
  });

  it('offers no command that writes into a file source, and tells the platforms apart', () => {
    expect(exampleCommand({ type: 'file', enabled: true, file: { path: '/var/log/apache2/access.log' } }, false)).toBeNull();
    expect(exampleCommand({ type: 'file', enabled: true, file: { path: 'C:\\logs\\app.log' } }, true)).toBeNull();
    expect(isWindowsPlatform('Linux x86_64')).toBe(false);
    expect(isWindowsPlatform('Win32')).toBe(true);
  });
});

describe('SourceController', () => {
  let shell: MockShell;
  let tabs: TabsStore;
  let backend: Record<string, unknown>[];

  beforeEach(() => {
    resetStoreService();
    backend = [];
    shell = installMockShell({
      create_tab: null,
      set_tab_order: null,
      list_tab_sources: () => backend,
      remove_tab_source: null,
      add_tab_source: null
    });
    tabs = new TabsStore(new DeletedTabsStore());
  });

  it('writes statuses back only when they change', async () => {
    const t = await tabs.createTab({
      name: 'A',
      sources: [tcp(9000), tcp(9001), tcp(9002, undefined, false), { type: 'file', enabled: true, file: { path: '/l' } }]
    });
    backend = [
      { type: 'tcp', port: 9000, status: 'active' },
      { type: 'tcp', port: 9001, status: { error: { message: 'bind failed' } } },
      { type: 'file', path: '/l', status: 'stopped' }
    ];
    const c = new SourceController(tabs);
    const updates = vi.spyOn(tabs, 'updateTab');
    await c.poll();
    expect(tabs.getTab(t.id)!.sources.map((s) => [s.status, s.error])).toEqual([
      ['active', undefined],
      ['error', 'bind failed'],
      ['stopped', undefined],
      ['stopped', undefined]
    ]);
    await c.poll();
    expect(updates).toHaveBeenCalledTimes(1);
    backend = [];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0]).toMatchObject({ status: 'error', error: NOT_RUNNING });
    // A source that failed keeps the reason it gave while it is not running.
    expect(tabs.getTab(t.id)!.sources[1]).toMatchObject({ status: 'error', error: 'bind failed' });
    expect(displayedStatus(tcp(9000), [])).toBe('error');
    expect(displayedStatus(tcp(9000, undefined, false), [])).toBe('disabled');
  });

  it('restarts network sources as configured and leaves a running file alone', async () => {
    await tabs.createTab({
      name: 'A',
      sources: [
        tcp(9000, '0.0.0.0'),
        tcp(9001),
        { type: 'file', enabled: true, file: { path: '/l', loadExisting: true } },
        { type: 'file', enabled: true, file: { path: '/gone' } }
      ]
    });
    backend = [{ type: 'file', path: '/l', load_existing: true, status: 'active' }];
    await new SourceController(tabs).restartListeners();
    await flushAsync();
    const restarted = shell.calls('add_tab_source').map((c) => c.args.sourceType);
    expect(restarted).toEqual([
      { type: 'tcp', port: 9000, bind_address: '0.0.0.0' },
      { type: 'tcp', port: 9001, bind_address: '127.0.0.1' },
      { type: 'file', path: '/gone', load_existing: false }
    ]);
    expect(shell.calls('remove_tab_source')).toHaveLength(3);
  });
  it('marks the datagrams a UDP source dropped, and clears the mark once the source runs without', async () => {
    const t = await tabs.createTab({ name: 'U', sources: [{ type: 'udp', enabled: true, udp: { port: 5514 } }] });
    backend = [{ type: 'udp', port: 5514, bind_address: '127.0.0.1', status: 'active', datagrams_dropped: 1725 }];
    const c = new SourceController(tabs);
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].datagramsDropped).toBe(1725);
    expect(droppedText(1725)).toBe('1,725 datagrams dropped: they came faster than this tab could store them');
    expect(sourceConfig(tabs.getTab(t.id)!.sources[0])).not.toHaveProperty('datagramsDropped');
    backend = [{ type: 'udp', port: 5514, bind_address: '127.0.0.1', status: 'active' }];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].datagramsDropped).toBeUndefined();
  });
});

describe("a file source's notes", () => {
  let tabs: TabsStore;
  let backend: Record<string, unknown>[];
  const last = '2026-03-02T10:15:00Z';

  beforeEach(() => {
    resetStoreService();
    backend = [];
    installMockShell({ create_tab: null, set_tab_order: null, list_tab_sources: () => backend });
    tabs = new TabsStore(new DeletedTabsStore());
  });

  it('say how often the file was rotated or truncated, when last, and which compression keeps it unread', () => {
    const at = clockText(new Date(last));
    expect(rotatedText({ count: 3, last })).toBe(`Rotated 3 times, last at ${at}: the new file is read from its start`);
    expect(truncatedText({ count: 1, last })).toBe(`Truncated once, last at ${at}: read again from its start`);
    expect(compressedText('/var/log/dpkg.log.1.gz', 'gzip')).toBe(
      'dpkg.log.1.gz is gzip-compressed: it is not read. Only plain-text files are read; point the source at the uncompressed log.'
    );
    expect(fileNotesOf({ rotated: { count: 2, last }, compressed: 'xz' })).toEqual({ rotated: { count: 2, last }, compressed: 'xz' });
    // Malformed or empty parts are no notes.
    expect(fileNotesOf({ rotated: { count: '2', last }, truncated: { count: 0, last }, compressed: '' })).toBeUndefined();
    expect(fileNotesOf({ type: 'file' })).toBeUndefined();
  });

  it('are copied onto the source by the status poll, and go when the entry has none', async () => {
    const t = await tabs.createTab({ name: 'F', sources: [{ type: 'file', enabled: true, file: { path: '/var/log/app.log' } }] });
    backend = [
      { type: 'file', path: '/var/log/app.log', load_existing: false, status: 'active', rotated: { count: 4, last }, truncated: { count: 1, last } }
    ];
    const c = new SourceController(tabs);
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].fileNotes).toEqual({ rotated: { count: 4, last }, truncated: { count: 1, last } });
    expect(sourceConfig(tabs.getTab(t.id)!.sources[0])).not.toHaveProperty('fileNotes');
    backend = [{ type: 'file', path: '/var/log/app.log', load_existing: false, status: 'active', compressed: 'zstd' }];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].fileNotes).toEqual({ compressed: 'zstd' });
    backend = [{ type: 'file', path: '/var/log/app.log', load_existing: false, status: 'active' }];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].fileNotes).toBeUndefined();
  });
});

describe('requests an HTTP source refused', () => {
  let tabs: TabsStore;
  let backend: Record<string, unknown>[];
  const refused = (count: number) => ({
    count,
    peer: '127.0.0.1:40522',
    status: 413,
    message: "Request body of 20,971,520 bytes is larger than this source's limit of 2 MiB (2,097,152 bytes)."
  });

  beforeEach(() => {
    resetStoreService();
    backend = [];
    installMockShell({ create_tab: null, set_tab_order: null, list_tab_sources: () => backend });
    tabs = new TabsStore(new DeletedTabsStore());
  });

  it('are written on the source and told once each in a toast naming the tab, the peer and the text', async () => {
    const t = await tabs.createTab({ name: 'Api', sources: [{ type: 'http', enabled: true, http: { port: 9002 } }] });
    const toasts = new ToastService();
    const c = new SourceController(tabs, toasts);
    backend = [{ type: 'http', port: 9002, bind_address: '127.0.0.1', status: 'active', requests_refused: refused(1) }];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].requestsRefused).toEqual(refused(1));
    expect(sourceConfig(tabs.getTab(t.id)!.sources[0])).not.toHaveProperty('requestsRefused');
    expect(toasts.toasts.map((x) => [x.type, x.message])).toEqual([
      ['warning', `Api: HTTP :9002 refused a request from 127.0.0.1:40522 (413). ${refused(1).message}`]
    ]);
    // The same count again, even after the tab's sources were saved anew: no second toast.
    tabs.updateTab(t.id, { sources: [{ type: 'http', enabled: true, http: { port: 9002 } }] });
    await c.poll();
    expect(toasts.toasts).toHaveLength(1);
    backend = [{ type: 'http', port: 9002, bind_address: '127.0.0.1', status: 'active', requests_refused: refused(3) }];
    await c.poll();
    expect(toasts.toasts).toHaveLength(2);
    expect(refusedText(tabs.getTab(t.id)!.sources[0].requestsRefused!)).toBe(
      `3 requests refused, the last from 127.0.0.1:40522 (413): ${refused(1).message}`
    );
  });

  it('ignores a malformed report', () => {
    expect(refusedOf({ requests_refused: refused(2) })).toEqual(refused(2));
    expect(refusedOf({ requests_refused: { ...refused(2), peer: 7 } })).toBeUndefined();
    expect(refusedOf({ requests_refused: refused(0) })).toBeUndefined();
    expect(refusedOf({})).toBeUndefined();
  });
});

describe('a file over the initial-load limit', () => {
  let shell: MockShell;
  let tabs: TabsStore;
  let backend: Record<string, unknown>[];
  const skipped = { size: 136_839_168, limit: 104_857_600 };

  beforeEach(() => {
    resetStoreService();
    backend = [];
    shell = installMockShell({
      create_tab: null,
      set_tab_order: null,
      list_tab_sources: () => backend,
      import_file_content: 1234
    });
    tabs = new TabsStore(new DeletedTabsStore());
  });

  it('says the size and the limit', () => {
    expect(skippedLoadText('/var/log/big.log', skipped)).toBe(
      'Existing content not loaded: big.log is 137 MB, over the 105 MB limit. Only lines added from now on are read.'
    );
    expect(newestPartLabel(skipped)).toBe('Import newest 105 MB');
    // The decimal units of the status bar's memory figures.
    expect(formatFileSize(17)).toBe('17 B');
    expect(formatFileSize(12_288)).toBe('12.3 kB');
    expect(formatFileSize(165_100_000)).toBe('165 MB');
    expect(skippedOf({ type: 'file', initial_load_skipped: skipped })).toEqual(skipped);
    expect(skippedOf({ type: 'file', initial_load_skipped: { size: '1' } })).toBeUndefined();
    expect(skippedOf({ type: 'file' })).toBeUndefined();
  });

  it('is marked on its source by the status poll while it runs so', async () => {
    const t = await tabs.createTab({ name: 'A', sources: [{ type: 'file', enabled: true, file: { path: '/big', loadExisting: true } }] });
    backend = [{ type: 'file', path: '/big', load_existing: true, status: 'active', initial_load_skipped: skipped }];
    const c = new SourceController(tabs);
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].initialLoadSkipped).toEqual(skipped);
    // Started again without the report (the file shrank): the mark goes.
    backend = [{ type: 'file', path: '/big', load_existing: true, status: 'active' }];
    await c.poll();
    expect(tabs.getTab(t.id)!.sources[0].initialLoadSkipped).toBeUndefined();
  });

  it("offers a toast whose action imports the newest part, up to the size the tailing began at", async () => {
    const toasts = new ToastService();
    reportSkippedLoad('tab-1', '/var/log/big.log', skipped, toasts);
    expect(toasts.toasts).toHaveLength(1);
    const [t] = toasts.toasts;
    expect(t).toMatchObject({ type: 'warning', action: { label: 'Import newest 105 MB' } });
    expect(t.message).toContain('137 MB');
    expect(t.duration).toBeGreaterThan(DEFAULT_TOAST_DURATION);
    toasts.act(t.id);
    await flushAsync();
    expect(shell.calls('import_file_content').map((c) => c.args)).toEqual([
      { tabId: 'tab-1', path: '/var/log/big.log', newestBytes: skipped.limit, endAt: skipped.size }
    ]);
    expect(toasts.toasts.map((x) => x.message)).toEqual(['Imported 1,234 lines from the end of big.log']);
    expect(contentImported('tab-1', '/var/log/big.log')).toBe(true);
  });

  it('is over once an import read the file: its toast goes, and a new start of the source says it again', () => {
    const toasts = new ToastService();
    reportSkippedLoad('tab-2', '/var/log/big.log', skipped, toasts);
    reportSkippedLoad('tab-3', '/var/log/big.log', skipped, toasts);
    expect(contentImported('tab-2', '/var/log/big.log')).toBe(false);
    markContentImported('tab-2', '/var/log/big.log');
    expect(contentImported('tab-2', '/var/log/big.log')).toBe(true);
    // Only that tab's toast goes.
    expect(toasts.toasts).toHaveLength(1);
    expect(contentImported('tab-3', '/var/log/big.log')).toBe(false);
    reportSkippedLoad('tab-2', '/var/log/big.log', skipped, toasts);
    expect(contentImported('tab-2', '/var/log/big.log')).toBe(false);
  });
});

import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { TabStateManager } from '$lib/window/manager.svelte';
import NewTabDialog from './NewTabDialog.svelte';
import { DeletedTabsStore, TabsStore } from './tabsStore.svelte';

let shell: MockShell;
let tabs: TabsStore;
let closed: number;
let autoDetect: AutoDetectClient;

const json = { id: 'p-json', name: 'JSON', steps: [{ processorId: 'x', stopOnSuccess: true }], isBuiltIn: true };

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    list_pipelines: [json],
    create_tab: null,
    set_tab_order: null,
    set_tab_pipeline: null,
    add_tab_source: null,
    import_file_content: 3,
    trigger_auto_detect: { success: true },
    check_port_available: true,
    get_all_tab_sources: []
  });
  shell.seedStore({
    [STORE_KEYS.tabsState]: {
      tabs: [['o', { id: 'o', name: 'Orders', createdAt: '', sources: [], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' } }]],
      activeTabId: 'o'
    }
  });
  tabs = new TabsStore(new DeletedTabsStore());
  await tabs.initialize();
  await flushAsync();
  shell.recorded.length = 0;
  closed = 0;
  autoDetect = new AutoDetectClient();
  render(NewTabDialog, {
    isOpen: true,
    onClose: () => closed++,
    tabs,
    manager: new TabStateManager(tabs, (cb) => setTimeout(cb, 0)),
    autoDetect
  });
  await flushAsync();
});

afterEach(() => cleanup());

const create = () => screen.getByRole('button', { name: 'Create Tab' }) as HTMLButtonElement;

async function addConfirmed(kind: 'TCP' | 'File', fill?: (row: HTMLElement) => Promise<void>) {
  await fireEvent.click(screen.getByRole('button', { name: kind }));
  const row = screen.getByTestId('pending-source');
  await fill?.(row);
  await fireEvent.click(within(row).getByRole('button', { name: 'Confirm changes' }));
  await vi.waitFor(() => expect(screen.queryByTestId('pending-source')).toBeNull());
}

describe('new-tab dialog', () => {
  it('creates, sets the pipeline, then starts the enabled sources in list order, a loaded file without an import', async () => {
    await addConfirmed('TCP');
    await addConfirmed('File', async (row) => {
      await fireEvent.input(within(row).getByLabelText('File path'), { target: { value: '/var/log/app.log' } });
    });
    await addConfirmed('TCP');
    // The second TCP row is switched off: it is kept but not started.
    await fireEvent.click(within(screen.getAllByTestId('source-row')[2]).getByLabelText('Enabled'));
    await fireEvent.input(screen.getByPlaceholderText('New Tab'), { target: { value: 'Web' } });
    await fireEvent.change(screen.getByLabelText('Parse Pipeline'), { target: { value: 'p-json' } });
    // How many calls had gone out when the page first held the new tab.
    let sentWhenShown = -1;
    const stop = tabs.subscribe(() => {
      if (sentWhenShown < 0 && tabs.tabs.some((t) => t.name === 'Web')) sentWhenShown = shell.recorded.length;
    });
    await fireEvent.click(create());
    await vi.waitFor(() => expect(closed).toBe(1));
    stop();

    const order = shell.recorded.map((c) => c.command).filter((c) => ['create_tab', 'set_tab_pipeline', 'add_tab_source', 'import_file_content'].includes(c));
    expect(order).toEqual(['create_tab', 'set_tab_pipeline', 'add_tab_source', 'add_tab_source']);
    // The pipeline and then the sources went out before the page built
    // anything for the tab: a file loads while the tab's view is built.
    const madeAt = shell.recorded.findIndex((c) => c.command === 'create_tab');
    expect(shell.recorded.slice(madeAt, sentWhenShown).map((c) => c.command)).toEqual(['create_tab', 'set_tab_pipeline', 'add_tab_source', 'add_tab_source']);
    expect(shell.calls('add_tab_source').map((c) => c.args.sourceType)).toEqual([
      { type: 'tcp', port: 9000, bind_address: '127.0.0.1' },
      { type: 'file', path: '/var/log/app.log', load_existing: true }
    ]);
    const made = tabs.tabs.find((t) => t.name === 'Web')!;
    expect(made.pipelineId).toBe('p-json');
    expect(made.sources).toHaveLength(3);
    expect(tabs.activeTabId).toBe(made.id);
  });

  // A file loaded into a tab without a pipeline: the back end detects its
  // format from the first lines and says so before they reach the tab, so
  // the dialog asks for a detection only when that did not happen.
  it.each([
    ['asks for a detection once the lines arrive', false, 1],
    ['asks for none when the back end detected the format', true, 0]
  ])('a loaded file without a pipeline %s', async (_, detected, asked) => {
    await addConfirmed('File', async (row) => {
      await fireEvent.input(within(row).getByLabelText('File path'), { target: { value: '/var/log/app.log' } });
    });
    await fireEvent.input(screen.getByPlaceholderText('New Tab'), { target: { value: 'Web' } });
    await fireEvent.click(create());
    await vi.waitFor(() => expect(closed).toBe(1));
    const id = tabs.tabs.find((t) => t.name === 'Web')!.id;
    if (detected) autoDetect.statusChanged({ tabId: id, status: { type: 'completed', processorName: 'Apache Combined Log', createdAt: '' } });
    tabs.updateStats(id, { logCount: 5, memoryUsage: 0 });
    await flushAsync();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(asked);
  });

  it('refuses a name an open tab has in another case, and needs one enabled source', async () => {
    await fireEvent.input(screen.getByPlaceholderText('New Tab'), { target: { value: ' orders ' } });
    expect(screen.getByText('A tab with this name already exists')).toBeTruthy();
    await addConfirmed('TCP');
    expect(create().disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('New Tab'), { target: { value: 'Orders 2' } });
    expect(create().disabled).toBe(false);
    await fireEvent.click(screen.getByLabelText('Enabled'));
    expect(create().disabled).toBe(true);
  });

  it("stays open with the back end's text when the tab is refused, and names an unnamed tab", async () => {
    shell.answer('create_tab', () => {
      throw "Tab name 'Tab 2' already exists";
    });
    await addConfirmed('TCP');
    await fireEvent.click(create());
    expect((await screen.findByRole('alert')).textContent).toBe("Tab name 'Tab 2' already exists");
    expect(closed).toBe(0);
    expect(shell.calls('create_tab')[0].args).toMatchObject({ name: 'Tab 2', maxLogs: 10000 });
    expect(shell.calls('add_tab_source')).toHaveLength(0);
  });

  it('shows an entry limit outside the bounds clamped, with the bounds, before the tab is made with it', async () => {
    await addConfirmed('TCP');
    const field = screen.getByRole('spinbutton') as HTMLInputElement;
    // Leaving the field puts the value into its bounds and says so.
    await fireEvent.input(field, { target: { value: '200000' } });
    await fireEvent.blur(field);
    expect(field.value).toBe('100000');
    expect(screen.getByRole('status').textContent).toBe('200,000 is outside 1,000 - 100,000: set to 100,000');
    await fireEvent.input(field, { target: { value: '20' } });
    expect(screen.queryByRole('status')).toBeNull();
    // A press on "Create Tab" straight from the field (Enter, or a click
    // whose press moves the focus) shows the changed value first.
    await fireEvent.click(create());
    expect(field.value).toBe('1000');
    expect(screen.getByRole('status').textContent).toBe('20 is outside 1,000 - 100,000: set to 1,000');
    expect(shell.calls('create_tab')).toHaveLength(0);
    await fireEvent.input(field, { target: { value: '250000' } });
    await fireEvent.pointerDown(create());
    await fireEvent.blur(field);
    await fireEvent.click(create());
    expect(field.value).toBe('100000');
    expect(shell.calls('create_tab')).toHaveLength(0);
    // The next press makes the tab with the value shown.
    await fireEvent.click(create());
    await vi.waitFor(() => expect(closed).toBe(1));
    expect(shell.calls('create_tab')[0].args.maxLogs).toBe(100000);
  });

  it('takes a limit inside the bounds at the first press', async () => {
    await addConfirmed('TCP');
    await fireEvent.input(screen.getByRole('spinbutton'), { target: { value: '50000' } });
    await fireEvent.click(create());
    await vi.waitFor(() => expect(closed).toBe(1));
    expect(shell.calls('create_tab')[0].args.maxLogs).toBe(50000);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['File', 'File path', '/var/log/app.log'],
    ['TCP', 'Port', '9100']
  ])('Enter in a new %s source\'s %s field confirms the source and makes no tab', async (kind, field, value) => {
    await fireEvent.click(screen.getByRole('button', { name: kind }));
    const row = screen.getByTestId('pending-source');
    const input = within(row).getByLabelText(field);
    await fireEvent.input(input, { target: { value } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(screen.queryByTestId('pending-source')).toBeNull());
    expect(screen.getAllByTestId('source-row')).toHaveLength(1);
    expect(shell.calls('create_tab')).toHaveLength(0);
    expect(closed).toBe(0);
  });
});

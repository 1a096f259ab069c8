import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import type { TabSource } from '$lib/tabs/types';
import { shiftKeysAfterRemoval } from './editorLogic';
import { SourceController } from './sourceController';
import SourcesEditor from './SourcesEditor.svelte';

const tcp = (port: number): TabSource => ({ type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } });
const file = (path: string, enabled = true): TabSource => ({ type: 'file', enabled, file: { path, loadExisting: false } });

let shell: MockShell;
let tabs: TabsStore;
let autoDetect: AutoDetectClient;

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    check_port_available: true,
    get_all_tab_sources: [],
    import_file_content: 3,
    trigger_auto_detect: { success: true },
    set_tab_order: null,
    create_tab: null,
    list_tab_sources: [],
    remove_tab_source: null,
    add_tab_source: null
  });
  shell.seedStore({
    [STORE_KEYS.tabsState]: {
      tabs: [['t1', { id: 't1', name: 'One', createdAt: '', sources: [tcp(9000)], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' } }]],
      activeTabId: 't1'
    }
  });
  tabs = new TabsStore(new DeletedTabsStore());
  await tabs.initialize();
  autoDetect = new AutoDetectClient();
  await flushAsync();
  shell.recorded.length = 0;
});

afterEach(() => cleanup());

// The editor with a list the test can read back after each change.
function editor(initial: TabSource[], props: Record<string, unknown> = {}) {
  const box = { sources: initial };
  const r = render(SourcesEditor, {
    props: {
      get sources() {
        return box.sources;
      },
      set sources(v: TabSource[]) {
        box.sources = v;
      },
      ...props
    }
  });
  return { ...r, list: () => box.sources };
}

const rows = () => screen.getAllByTestId(/source-row|pending-source/);

describe('sources editor with a tab', () => {
  it('edits a saved row on a copy: cancel keeps the list, confirm replaces the row', async () => {
    const { list } = editor([tcp(9000), tcp(9005)], { tabId: 't1' });
    const first = rows()[0];
    const port = within(first).getByLabelText('Port') as HTMLInputElement;
    expect(port.disabled).toBe(true);
    expect((within(first).getByLabelText('Enabled') as HTMLInputElement).disabled).toBe(true);

    await fireEvent.click(within(first).getByRole('button', { name: 'Edit source' }));
    expect(port.disabled).toBe(false);
    await fireEvent.input(port, { target: { value: '9100' } });
    await fireEvent.click(within(first).getByRole('button', { name: 'Cancel' }));
    expect(list()[0].tcp!.port).toBe(9000);
    expect((within(rows()[0]).getByLabelText('Port') as HTMLInputElement).value).toBe('9000');

    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Edit source' }));
    await fireEvent.input(within(rows()[0]).getByLabelText('Port'), { target: { value: '9100' } });
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Confirm changes' }));
    await vi.waitFor(() => expect(list()[0].tcp!.port).toBe(9100));
    expect(list()).toHaveLength(2);
    expect(rows()[0].hasAttribute('data-editing')).toBe(false);
  });

  it("refuses a saved row's edit onto a port another row of the tab uses", async () => {
    const { list } = editor([tcp(9000), tcp(9005)], { tabId: 't1' });
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Edit source' }));
    await fireEvent.input(within(rows()[1]).getByLabelText('Port'), { target: { value: '9000' } });
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Confirm changes' }));
    const alert = await within(rows()[1]).findByRole('alert');
    expect(alert.textContent).toBe('Port 9000 is already used by another TCP source in this tab');
    expect(list()[1].tcp!.port).toBe(9005);
    expect(rows()[1].hasAttribute('data-editing')).toBe(true);
  });

  it('keeps edit state with its row when a row above it is removed', async () => {
    const { list } = editor([tcp(9000), tcp(9001), tcp(9002)], { tabId: 't1' });
    await fireEvent.click(within(rows()[2]).getByRole('button', { name: 'Edit source' }));
    await fireEvent.input(within(rows()[2]).getByLabelText('Port'), { target: { value: '9300' } });
    const remove = within(rows()[0]).getByRole('button', { name: 'Remove source' });
    await fireEvent.click(remove);
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Click again to confirm' }));
    expect(list().map((s) => s.tcp!.port)).toEqual([9001, 9002]);
    // The edited row (now second) still holds its copy; the first is not in edit mode.
    expect(rows()[0].hasAttribute('data-editing')).toBe(false);
    expect((within(rows()[1]).getByLabelText('Port') as HTMLInputElement).value).toBe('9300');
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Confirm changes' }));
    await vi.waitFor(() => expect(list().map((s) => s.tcp!.port)).toEqual([9001, 9300]));
  });

  it('imports a file row and starts detection only for a tab without a pipeline', async () => {
    editor([file('/var/log/a.log'), file('/var/log/off.log', false)], { tabId: 't1', tabs, autoDetect });
    expect((within(rows()[1]).getByRole('button', { name: 'Import current file content' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Import current file content' }));
    await vi.waitFor(() => expect(shell.calls('trigger_auto_detect')).toHaveLength(1));
    expect(shell.calls('import_file_content')[0].args).toEqual({ tabId: 't1', path: '/var/log/a.log' });

    tabs.updateTab('t1', { pipelineId: 'p' });
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Import current file content' }));
    await vi.waitFor(() => expect(shell.calls('import_file_content')).toHaveLength(2));
    await flushAsync();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(1);
  });

  it("says in the row how many lines the import brought, or why it could not", async () => {
    editor([file('/var/log/a.log'), file('/var/log')], { tabId: 't1', tabs, autoDetect });
    shell.answer('import_file_content', (args: Record<string, unknown>) => {
      if (args.path === '/var/log') throw "Failed to read file '/var/log': Is a directory";
      return 8276;
    });
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Import current file content' }));
    await vi.waitFor(() => expect(within(rows()[0]).getByTestId('import-answer').textContent).toBe('Imported 8,276 lines from a.log'));
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Import current file content' }));
    await vi.waitFor(() => expect(within(rows()[1]).getByRole('alert').textContent).toBe("Failed to import file: Failed to read file '/var/log': Is a directory"));
    expect(within(rows()[0]).getByTestId('import-answer').textContent).toBe('Imported 8,276 lines from a.log');
  });

  it('asks for no detection when the back end detected the format during the import', async () => {
    editor([file('/var/log/a.log')], { tabId: 't1', tabs, autoDetect });
    // The back end says so before the import's answer comes.
    shell.answer('import_file_content', () => {
      autoDetect.statusChanged({ tabId: 't1', status: { type: 'completed', processorName: 'Apache Combined Log', createdAt: '' } });
      return 3;
    });
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Import current file content' }));
    await vi.waitFor(() => expect(shell.calls('import_file_content')).toHaveLength(1));
    await flushAsync();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(0);
  });

  it('puts the chosen file in the edit copy and reloads the listeners through the controller', async () => {
    shell.answer('plugin:dialog|open', (args: Record<string, unknown>) => {
      expect((args.options as { filters: { name: string }[] }).filters.map((f) => f.name)).toEqual(['Log Files', 'All Files']);
      return '/home/me/app.log';
    });
    const controller = new SourceController(tabs);
    const { list } = editor([tcp(9000)], { tabId: 't1', tabs, sourceController: controller });
    await fireEvent.click(screen.getByRole('button', { name: 'File' }));
    const pending = screen.getByTestId('pending-source');
    await fireEvent.click(within(pending).getByRole('button', { name: 'Browse for file' }));
    await vi.waitFor(() => expect((within(pending).getByLabelText('File path') as HTMLInputElement).value).toBe('/home/me/app.log'));
    await fireEvent.click(within(pending).getByRole('button', { name: 'Confirm changes' }));
    await vi.waitFor(() => expect(list()[1]).toEqual({ type: 'file', enabled: true, file: { path: '/home/me/app.log', loadExisting: true } }));

    await fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await vi.waitFor(() => expect(shell.calls('add_tab_source')).toHaveLength(1));
    expect(shell.calls('remove_tab_source')[0].args).toEqual({ tabId: 't1', sourceType: { type: 'tcp', port: 9000, bind_address: '127.0.0.1' } });
  });
});

describe('sources editor in the new-tab dialog', () => {
  it('has no edit, import or reload, and toggles saved rows at once', async () => {
    const { list } = editor([file('/x.log')], { tabs, sourceController: new SourceController(tabs) });
    expect(screen.queryByRole('button', { name: 'Edit source' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Import current file content' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reload' })).toBeNull();
    await fireEvent.click(screen.getByLabelText('Enabled'));
    expect(list()[0].enabled).toBe(false);
  });

  it('checks a port typed into a new row half a second after the last key', async () => {
    shell.answer('check_port_available', (a: Record<string, unknown>) => a.port !== 9999);
    editor([]);
    await fireEvent.click(screen.getByRole('button', { name: 'TCP' }));
    const port = screen.getByLabelText('Port');
    await fireEvent.input(port, { target: { value: '99' } });
    await fireEvent.input(port, { target: { value: '9999' } });
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Port 9999 is already in use by another application'), { timeout: 3000 });
    // The first text never got checked on its own.
    expect(shell.calls('check_port_available').map((c) => c.args.port)).toEqual([9000, 9999]);
    expect((screen.getByRole('button', { name: 'Confirm changes' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the keyboard in the sources editor', () => {
  it.each([
    ['TCP', 'Port'],
    ['File', 'File path']
  ])('a new %s row takes the focus in its %s field; Enter confirms it and the saved row keeps the focus', async (kind, field) => {
    const { list } = editor([]);
    const add = screen.getByRole('button', { name: kind });
    add.focus();
    await fireEvent.click(add);
    const input = screen.getByLabelText(field) as HTMLInputElement;
    await vi.waitFor(() => expect(document.activeElement).toBe(input));
    if (kind === 'File') await fireEvent.input(input, { target: { value: '/var/log/app.log' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(list()).toHaveLength(1));
    await vi.waitFor(() => expect(screen.getByTestId('source-row').contains(document.activeElement)).toBe(true));
  });
});

describe('row keys after a removal', () => {
  it('moves the rows behind up and leaves pending keys alone', () => {
    expect(shiftKeysAfterRemoval({ idx_0: 'a', idx_1: 'b', idx_2: 'c', new_0: 'p' }, 1)).toEqual({ idx_0: 'a', idx_1: 'c', new_0: 'p' });
  });
});

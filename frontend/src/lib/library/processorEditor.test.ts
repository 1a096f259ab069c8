import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LogProcessor } from '$lib/library';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { ProcessorsStore } from '$lib/stores/processors.svelte';
import { toast } from '$lib/toast.svelte';
import ProcessorEditor from './ProcessorEditor.svelte';
import { slots } from './slots';

let shell: MockShell;
let store: ProcessorsStore;

const regex: LogProcessor = { id: 'r1', name: 'Access', type: 'regex', pattern: '(?<ip>\\S+)', isBuiltIn: false, createdAt: 'c' };

function editor(props: Record<string, unknown> = {}) {
  const handlers = { onSave: vi.fn(), onUpdated: vi.fn(), onCancel: vi.fn() };
  render(ProcessorEditor, { props: { store, ...handlers, ...props } });
  return handlers;
}

const save = () => screen.getByTestId('save-button') as HTMLButtonElement;

beforeEach(() => {
  shell = installMockShell({
    save_processor: (a: Record<string, unknown>) => ({ ...regex, ...(a.request as object), id: (a.request as { id?: string }).id ?? 'new-id' })
  });
  store = new ProcessorsStore();
  toast.toasts = [];
});
afterEach(() => {
  cleanup();
  delete slots.grokSuggestions;
});

describe('ProcessorEditor', () => {
  it('a new grok processor needs a pattern; json needs none and loses the pattern', async () => {
    const { onSave } = editor();
    await fireEvent.input(screen.getByPlaceholderText('My Custom Parser'), { target: { value: 'Mine' } });
    expect(save().disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Grok Pattern', { selector: 'textarea' }), { target: { value: '%{IP:ip}' } });
    expect(save().disabled).toBe(false);
    await fireEvent.change(screen.getByLabelText('Type'), { target: { value: 'json' } });
    expect(screen.queryByLabelText('Grok Pattern', { selector: 'textarea' })).toBeNull();
    await fireEvent.click(save());
    await flushAsync();
    expect(shell.calls('save_processor')[0].args.request).toEqual({ name: 'Mine', description: null, type: 'json', usageNotes: null });
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ id: 'new-id', type: 'json' }));
  });

  it('tells its holder when it holds unsaved changes and when a save cleared them', async () => {
    const onUnsavedChange = vi.fn();
    editor({ onUnsavedChange });
    expect(onUnsavedChange).toHaveBeenLastCalledWith(false);
    await fireEvent.input(screen.getByPlaceholderText('My Custom Parser'), { target: { value: 'Mine' } });
    expect(onUnsavedChange).toHaveBeenLastCalledWith(true);
    await fireEvent.input(screen.getByLabelText('Grok Pattern', { selector: 'textarea' }), { target: { value: '%{IP:ip}' } });
    await fireEvent.click(save());
    await flushAsync();
    expect(onUnsavedChange).toHaveBeenLastCalledWith(false);
  });

  it('a stored processor keeps its type; an update stays open and waits for the next edit', async () => {
    const { onUpdated, onSave } = editor({ processor: regex });
    expect((screen.getByLabelText('Type') as HTMLSelectElement).disabled).toBe(true);
    expect(save().textContent).toContain('Update Processor');
    expect(save().disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('Optional description'), { target: { value: 'edited' } });
    expect(save().disabled).toBe(false);
    await fireEvent.click(save());
    await flushAsync();
    expect(shell.calls('save_processor')[0].args.request).toMatchObject({ id: 'r1', description: 'edited', type: 'regex' });
    expect(onUpdated).toHaveBeenCalled();
    expect(onSave).not.toHaveBeenCalled();
    expect(toast.toasts.map((t) => t.message)).toEqual(['Processor updated']);
    expect(save().disabled).toBe(true);
    // the other windows are told
    expect(shell.calls('plugin:event|emit').map((c) => c.args.event)).toEqual(['processor-updated']);
  });

  it('a failed save shows the store\'s text', async () => {
    shell.answer('save_processor', () => {
      throw 'Failed to create temporary file at /lib/processors/processors.tmp: Is a directory';
    });
    editor({ processor: regex });
    await fireEvent.input(screen.getByPlaceholderText('Optional description'), { target: { value: 'x' } });
    await fireEvent.click(save());
    await flushAsync();
    expect(toast.toasts.map((t) => [t.type, t.message])).toEqual([
      ['error', 'Failed to create temporary file at /lib/processors/processors.tmp: Is a directory']
    ]);
    expect(save().disabled).toBe(false);
  });

  it('Escape in the completion pop-up closes the pop-up only; the next one cancels', async () => {
    slots.grokSuggestions = () => ({
      triggers: (ctx) => /%\{?[A-Z]*$/i.test(ctx.before),
      suggestions: () => [{ value: 'IP', label: 'IP', description: 'an address', category: 'Networking' }],
      insertion: (item) => `%{${item.value}}`,
      replacementStart: (ctx) => ctx.before.lastIndexOf('%')
    });
    const { onCancel } = editor({ processor: { ...regex, id: 'g1', type: 'grok', pattern: '' } });
    const area = screen.getByLabelText('Grok Pattern', { selector: 'textarea' }) as HTMLTextAreaElement;
    // (the editor takes the focus once it is open)
    await flushAsync();
    expect(document.activeElement).toBe(screen.getByTestId('processor-editor'));
    area.focus();
    area.value = '%{I';
    area.setSelectionRange(3, 3);
    await fireEvent.input(area);
    expect(area.getAttribute('role')).toBe('combobox');
    await screen.findByRole('listbox', {}, { timeout: 2000 });
    await fireEvent.keyDown(area, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.keyDown(area, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('the own test input comes back for the same processor, and per type for a new one', async () => {
    editor({ processor: regex });
    await fireEvent.input(screen.getByLabelText('Test input'), { target: { value: 'last typed' } });
    cleanup();
    await new Promise((r) => setTimeout(r, 0));
    editor({ processor: regex });
    expect((screen.getByLabelText('Test input') as HTMLTextAreaElement).value).toBe('last typed');
    cleanup();
    localStorage.setItem('processor-test-input:new:grok', 'for a new grok one');
    editor();
    expect((screen.getByLabelText('Test input') as HTMLTextAreaElement).value).toBe('for a new grok one');
  });

  it('the own test: a blank input asks for one; a pattern goes out per line', async () => {
    shell.answer('test_processor_config', (a: Record<string, unknown>) =>
      String(a.testInput).split('\n').map((line) => ({ line, matched: true, parsed: { ip: line } }))
    );
    editor({ processor: regex });
    const test = screen.getByRole('button', { name: 'Test' }) as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Test input'), { target: { value: '1.2.3.4\n5.6.7.8' } });
    await fireEvent.click(test);
    await flushAsync();
    expect(shell.calls('test_processor_config')[0].args).toMatchObject({ processorType: 'regex', testInput: '1.2.3.4\n5.6.7.8' });
    expect(screen.getAllByText(/Entry \d/).map((e) => e.textContent)).toEqual(['Entry 1', 'Entry 2']);
  });
});

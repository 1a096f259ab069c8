import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import type { LogPipeline } from '$lib/library';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { toast } from '$lib/toast.svelte';
import ParseInfoDialog from './ParseInfoDialog.svelte';
import { aliasMatches, detectionSourceLabel, NO_PIPELINE, ParseInfoLoader } from './parseInfo.svelte';

const PIPELINE: LogPipeline = {
  id: 'p-1',
  name: 'JSON lines',
  steps: [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }]
};

const DETAIL = {
  raw: '{"level":"info","msg":"hi"}',
  parsed: { level: 'info', msg: 'hi' },
  matchedProcessorId: '00000000-0000-0000-0000-000000000001',
  matchedProcessorName: 'JSON',
  totalDurationMs: 0.456,
  stepTraces: [
    { processorName: 'Logfmt', processorType: 'logfmt', matched: false, error: 'no key=value pairs', durationMs: 0.1 },
    { processorName: 'JSON', processorType: 'json', matched: true, durationMs: 0.3, parsedFields: { level: 'info', msg: 'hi' } }
  ]
};

function toastTexts(): string[] {
  return toast.toasts.map((t) => `${t.type}: ${t.message}`);
}

beforeEach(() => {
  for (const t of toast.toasts) toast.remove(t.id);
});
afterEach(() => cleanup());

describe('parse detail requests', () => {
  it('a failure is not asked again until the entry changes or the dialog reopens', async () => {
    const sent: string[] = [];
    const loader = new ParseInfoLoader(async (req) => {
      sent.push(req.rawLog);
      throw new Error('Processor 00000000-0000-0000-0000-000000000001 not found');
    });
    const a = { id: 'log-1', rawLog: 'one' };
    loader.sync(true, a, PIPELINE);
    await flushAsync();
    expect(loader.error).toBe('Processor 00000000-0000-0000-0000-000000000001 not found');
    for (let i = 0; i < 3; i++) loader.sync(true, a, PIPELINE);
    await flushAsync();
    expect(sent).toEqual(['one']);
    // another entry
    loader.sync(true, { id: 'log-2', rawLog: 'two' }, PIPELINE);
    await flushAsync();
    expect(sent).toEqual(['one', 'two']);
    // closed and opened again on the same entry
    loader.sync(false, { id: 'log-2', rawLog: 'two' }, PIPELINE);
    loader.sync(true, { id: 'log-2', rawLog: 'two' }, PIPELINE);
    await flushAsync();
    expect(sent).toEqual(['one', 'two', 'two']);
  });

  it('an answer for an entry no longer shown is dropped; closed dialogs and missing pipelines send nothing', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const loader = new ParseInfoLoader(() => new Promise((resolve) => answers.push(resolve)));
    loader.sync(false, { id: 'log-1', rawLog: 'one' }, PIPELINE);
    expect(answers).toHaveLength(0);
    loader.sync(true, { id: 'log-1', rawLog: 'one' }, PIPELINE);
    expect(loader.loading).toBe(true);
    loader.sync(true, { id: 'log-1', rawLog: 'one, edited' }, PIPELINE);
    answers[0]({ matchedProcessorName: 'stale' });
    answers[1]({ ...DETAIL });
    await flushAsync();
    expect(loader.result?.matchedProcessorName).toBe('JSON');
    for (const pipeline of [null, undefined, { ...PIPELINE, steps: [] }]) {
      const l = new ParseInfoLoader(() => {
        throw new Error('must not be sent');
      });
      l.sync(true, { id: 'log-9', rawLog: 'x' }, pipeline);
      expect(l.error).toBe(NO_PIPELINE);
      expect(l.noPipeline).toBe(true);
    }
  });

  it('reads alias matches and detection sources', () => {
    const fields = { lvl: 'warn', message: 'disk full', n: { a: 1 } };
    expect(aliasMatches(fields, { severity: ['level', 'lvl'], summary: ['msg', 'message'], nested: 'x, n', none: ['zz'] })).toEqual([
      { canonical: 'severity', field: 'lvl', value: 'warn' },
      { canonical: 'summary', field: 'message', value: 'disk full' },
      { canonical: 'nested', field: 'n', value: '{"a":1}' }
    ]);
    expect(aliasMatches(null, { severity: ['level'] })).toEqual([]);
    expect(['existing', 'existing_pipeline', 'ai_generated'].map(detectionSourceLabel)).toEqual([
      'matched existing',
      'matched existing',
      'AI generated'
    ]);
  });
});

describe('parse info dialog', () => {
  let shell: MockShell;
  beforeEach(() => {
    shell = installMockShell();
  });

  it('a tab without pipeline offers auto-detect and sends nothing', async () => {
    shell.answer('trigger_auto_detect', { success: true, processorName: 'Nginx access', matchSource: 'existing_pipeline' });
    let closed = 0;
    const client = new AutoDetectClient();
    // a tab without pipeline that receives lines collects samples: that is no run
    client.statusChanged({ tabId: 'tab-1', status: { type: 'collecting', sampleCount: 3, startedAt: '' } });
    render(ParseInfoDialog, {
      isOpen: true,
      onClose: () => closed++,
      rawLogText: '127.0.0.1 - - "GET / HTTP/1.1" 200',
      logId: 'log-1-0',
      tabId: 'tab-1',
      pipeline: null,
      autoDetect: client
    });
    await flushAsync();
    expect(screen.getByText('Parse Info Unavailable')).toBeTruthy();
    expect(screen.getByText(NO_PIPELINE)).toBeTruthy();
    expect(screen.getByText('Tries existing processors (configure LLM for AI detection)')).toBeTruthy();
    expect(shell.calls('get_parse_detail')).toHaveLength(0);
    await fireEvent.click(screen.getByRole('button', { name: /Auto-detect Format/ }));
    await flushAsync();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(1);
    expect(shell.calls('trigger_auto_detect')[0].args.tabId).toBe('tab-1');
    expect(toastTexts()).toContain('success: Format detected (matched existing): Nginx access');
    expect(closed).toBe(1);
    expect(shell.calls('get_parse_detail')).toHaveLength(0);
  });

  it('shows the command error text and does not send again on its own', async () => {
    shell.answer('get_parse_detail', () => {
      throw 'Invalid pipeline: step 1 names an unknown processor';
    });
    const props = { isOpen: true, rawLogText: 'line', logId: 'log-1-0', tabId: 'tab-1', pipeline: PIPELINE, autoDetect: new AutoDetectClient() };
    const view = render(ParseInfoDialog, props);
    await flushAsync();
    expect(screen.getByTestId('parse-info-error').textContent).toContain('Invalid pipeline: step 1 names an unknown processor');
    // the auto-detect offer belongs to the missing pipeline only
    expect(screen.queryByRole('button', { name: /Auto-detect Format/ })).toBeNull();
    await view.rerender({ ...props, source: 'tcp:9000' });
    await flushAsync();
    expect(shell.calls('get_parse_detail')).toHaveLength(1);
    expect(shell.calls('get_parse_detail')[0].args).toEqual({ request: { rawLog: 'line', pipeline: PIPELINE } });
  });

  it('draws the result: matched processor, time, steps with their fields, metadata, aliases and the raw line', async () => {
    shell.answer('get_parse_detail', DETAIL);
    const writeText = async () => {};
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const raw = '{"level":"info","msg":"hi","html":"<img src=x onerror=alert(1)>"}';
    const { container } = render(ParseInfoDialog, {
      isOpen: true,
      rawLogText: raw,
      logId: 'log-1700000000000-3',
      source: 'tcp:127.0.0.1:9000',
      fields: { level: 'info', msg: 'hi' },
      aliases: { severity: ['level'], summary: ['message', 'msg'] },
      tabId: 'tab-1',
      pipeline: PIPELINE,
      llmEnabled: true,
      autoDetect: new AutoDetectClient()
    });
    await flushAsync();
    expect(screen.getByText('Matched Processor:').nextElementSibling!.textContent).toBe('JSON');
    expect(screen.getByText('Parse Time:').nextElementSibling!.textContent).toBe('0.46ms');
    expect(screen.getByText('Processors Tried (2)')).toBeTruthy();
    const steps = [...container.querySelectorAll('[data-step-matched]')];
    expect(steps.map((s) => s.getAttribute('data-step-matched'))).toEqual(['false', 'true']);
    expect(steps[0].textContent).toContain('No match');
    expect(steps[0].textContent).toContain('no key=value pairs');
    expect(steps[1].textContent).toContain('Parsed Fields');
    expect(steps[1].textContent).toContain('0.30ms');
    expect(screen.getByText('Internal ID:').nextElementSibling!.textContent).toBe('log-1700000000000-3');
    expect(screen.getByTestId('alias-matches').textContent!.replace(/\s+/g, ' ')).toContain('summary → msg = hi');
    expect(screen.getByTestId('raw-log').textContent).toBe(raw);
    expect(container.querySelector('img')).toBeNull();
    await fireEvent.click(screen.getByTitle('Copy raw log'));
    await flushAsync();
    expect(toastTexts()).toContain('success: Raw log copied to clipboard');
  });

  it('with no match offers auto-detect; a run in progress is not started twice', async () => {
    shell.answer('get_parse_detail', { ...DETAIL, matchedProcessorId: null, matchedProcessorName: null, stepTraces: [] });
    const client = new AutoDetectClient();
    client.statusChanged({ tabId: 'tab-1', status: { type: 'analyzing' } });
    render(ParseInfoDialog, { isOpen: true, rawLogText: 'x', logId: 'log-1', tabId: 'tab-1', pipeline: PIPELINE, llmEnabled: true, autoDetect: client });
    await flushAsync();
    expect(screen.getByText('No processor matched this log.')).toBeTruthy();
    expect(screen.getByText('Detection in progress...')).toBeTruthy();
    const button = screen.getByRole('button', { name: /Detecting/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    client.statusChanged({ tabId: 'tab-1', status: { type: 'idle' } });
    await flushAsync();
    expect(screen.getByText('Tries existing processors, then AI detection')).toBeTruthy();
    shell.answer('trigger_auto_detect', { success: false, error: 'No stored processor matched' });
    await fireEvent.click(screen.getByRole('button', { name: /Auto-detect Format/ }));
    await flushAsync();
    expect(toastTexts()).toContain('error: Detection failed: No stored processor matched');
    shell.answer('trigger_auto_detect', () => {
      throw 'LLM service unreachable';
    });
    await fireEvent.click(screen.getByRole('button', { name: /Auto-detect Format/ }));
    await flushAsync();
    expect(toastTexts()).toContain('error: Auto-detection error: LLM service unreachable');
  });
});

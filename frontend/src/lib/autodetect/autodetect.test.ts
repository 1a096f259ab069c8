import { describe, expect, it } from 'vitest';
import { installMockShell } from '$lib/testing/mockShell';
import { AutoDetectClient, detectionToast, mapStatus, statusText } from './client.svelte';

describe('auto-detect client', () => {
  it.each([
    [{ type: 'idle' }, 'Auto-detection ready'],
    [{ type: 'collecting', sampleCount: 4 }, 'Collecting samples (4)'],
    [{ type: 'collecting' }, 'Collecting samples (0)'],
    [{ type: 'analyzing' }, 'Analyzing format...'],
    [{ type: 'completed' }, 'Detected: Unknown'],
    [{ type: 'failed', error: 'no key' }, 'Detection failed: no key'],
    [{ type: 'failed' }, 'Detection failed: Unknown error'],
    [
      { type: 'failed', error: 'No existing pipeline/processor matched. Configure LLM in Settings for AI detection.' },
      'No known format: lines left unparsed'
    ],
    [{ type: 'disabled' }, 'Auto-detection disabled'],
    [{ type: 'weird' }, 'Auto-detection ready'],
    ['collecting', 'Auto-detection ready'],
    [null, 'Auto-detection ready']
  ])('maps %j', (payload, text) => {
    expect(statusText(mapStatus(payload))).toBe(text);
  });

  it.each([
    [{ success: true, processorName: 'Nginx', matchRate: 80 }, 'warning', 'Format detected: Nginx (80% match - some logs may not parse)'],
    [{ success: true, processorName: 'Nginx', matchRate: 100 }, 'success', 'Format detected: Nginx'],
    [{ success: true }, 'success', 'Format detected: Unknown'],
    [{ success: false }, 'error', 'Format detection failed: Unknown error']
  ])('toast for %j', (result, type, message) => {
    expect(detectionToast({ matchRate: null, ...result })).toEqual({ type, message });
  });

  it('refuses a second trigger while one runs, sends the LLM settings only when configured, never logs the key', async () => {
    const shell = installMockShell({ trigger_auto_detect: { success: true, processorName: 'X' } });
    const client = new AutoDetectClient(() => ({ config: { provider: 'openai', apiKey: 'sk-secret' }, configured: true }));
    const first = client.trigger('t');
    await expect(client.trigger('t')).rejects.toThrow('Detection already in progress');
    expect((await first).success).toBe(true);
    expect(client.isTriggering('t')).toBe(false);
    expect(shell.calls('trigger_auto_detect')[0].args).toEqual({
      tabId: 't',
      parserType: null,
      llmConfig: { provider: 'openai', apiKey: 'sk-secret' }
    });
    await new Promise((r) => setTimeout(r, 0));
    const logged = JSON.stringify(shell.calls('plugin:log|log'));
    expect(logged).not.toContain('sk-secret');
    const unconfigured = new AutoDetectClient(() => ({ config: { provider: 'openai' }, configured: false }));
    await unconfigured.trigger('u');
    expect(shell.calls('trigger_auto_detect')[1].args.llmConfig).toBeNull();
    shell.answer('trigger_auto_detect', () => {
      throw 'not found';
    });
    await expect(client.trigger('t')).rejects.toThrow('not found');
    expect(client.isTriggering('t')).toBe(false);
  });

  it('asks for one automatic detection of a tab, however many ask at once or soon after', async () => {
    const shell = installMockShell({ trigger_auto_detect: { success: false, error: 'No match' } });
    const client = new AutoDetectClient();
    // The collector's ready event and the new-tab dialog, while one runs and after.
    const first = client.triggerAutomatic('t');
    expect(await client.triggerAutomatic('t')).toBeNull();
    expect((await first)?.success).toBe(false);
    expect(await client.triggerAutomatic('t')).toBeNull();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(1);
    // Later (or another tab), automatic detection runs again; the user's own always does.
    expect(await client.triggerAutomatic('t', 0)).not.toBeNull();
    expect(await client.triggerAutomatic('u')).not.toBeNull();
    await client.trigger('t');
    expect(shell.calls('trigger_auto_detect')).toHaveLength(4);
  });

  it.each([
    ['a format found on the way in', { type: 'completed', processorName: 'Apache' }, false, 0],
    ['no known format and no LLM', { type: 'failed', error: 'No existing pipeline/processor matched. Configure LLM in Settings for AI detection.', canRetry: true }, false, 0],
    ['no known format, an LLM to ask', { type: 'failed', error: 'No existing pipeline/processor matched. Configure LLM in Settings for AI detection.', canRetry: true }, true, 1],
    ['samples still held', { type: 'collecting', sampleCount: 20 }, false, 1]
  ])('after an import, asks for a detection only where one can answer: %s', async (_, status, llm, asked) => {
    const shell = installMockShell({ get_auto_detect_status: status, trigger_auto_detect: { success: true, processorName: 'X' } });
    const client = new AutoDetectClient(() => ({ config: { provider: 'openai', apiKey: 'k' }, configured: llm }));
    await client.detectAfterImport('t');
    expect(shell.calls('trigger_auto_detect')).toHaveLength(asked);
    expect(client.status('t')).toEqual(mapStatus(status));
  });
});

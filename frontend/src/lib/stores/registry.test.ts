import { describe, expect, it } from 'vitest';
import { StoreRegistry } from './registry';
import type { UiState } from '../settings.svelte';
import type { ToastService } from '../toast.svelte';

function fakeUi(calls: string[]): UiState {
  return {
    loadFromPersistence: () => calls.push('ui.load'),
    saveToPersistence: () => calls.push('ui.save')
  } as unknown as UiState;
}

// A member whose step finishes only after a tick, so an unawaited step would
// let the next one start first.
function slow(calls: string[], name: string) {
  return async () => {
    await new Promise((r) => setTimeout(r, 1));
    calls.push(name);
  };
}

describe('StoreRegistry', () => {
  it('initialises and saves in order, awaiting each member', async () => {
    const calls: string[] = [];
    const reg = new StoreRegistry(fakeUi(calls), {} as ToastService);
    reg.register({
      fields: { load: slow(calls, 'fields.load'), save: slow(calls, 'fields.save') },
      llmSettings: { load: slow(calls, 'llm.load'), save: slow(calls, 'llm.save') },
      mcp: { initialize: slow(calls, 'mcp.init') },
      platformAi: { check: slow(calls, 'ai.check') }
    });
    await reg.initialize();
    expect(calls).toEqual(['ui.load', 'fields.load', 'llm.load', 'mcp.init', 'ai.check']);
    calls.length = 0;
    await reg.saveAll();
    expect(calls).toEqual(['ui.save', 'fields.save', 'llm.save']);
  });

  it('skips members that have not registered', async () => {
    const calls: string[] = [];
    const reg = new StoreRegistry(fakeUi(calls), {} as ToastService);
    reg.register({ mcp: { initialize: slow(calls, 'mcp.init') } });
    await reg.initialize();
    await reg.saveAll();
    expect(calls).toEqual(['ui.load', 'mcp.init', 'ui.save']);
    expect(reg.fields).toBeUndefined();
  });
});

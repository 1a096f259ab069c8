import { beforeEach, describe, expect, it } from 'vitest';
import { exportPipeline, exportProcessor, importFromFile, importSummary, safeFileName } from './exportImport';
import { installMockShell, type MockShell } from './testing/mockShell';

describe('file names', () => {
  it.each([
    ['Nginx Access (v2)/combined', 'Nginx-Access-v2-combined'],
    ['  --a--  b__c--  ', 'a-b__c'],
    ['(/ /)', ''],
    ['Größe é', 'Gr-e'],
    ['plain_name-1', 'plain_name-1']
  ])('%j → %j', (name, safe) => {
    expect(safeFileName(name)).toBe(safe);
  });
});

describe('import summary', () => {
  it.each([
    [{ createdCount: 1, reusedCount: 2, skippedCount: 0 }, 'Created 1 item, Reused 2 existing'],
    [{ createdCount: 3, reusedCount: 0, skippedCount: 4 }, 'Created 3 items, Skipped 4'],
    [{ createdCount: 0, reusedCount: 0, skippedCount: 0 }, 'No changes']
  ])('%j → %j', (result, text) => expect(importSummary(result)).toBe(text));
});

describe('dialogs around exports and imports', () => {
  let shell: MockShell;
  beforeEach(() => {
    shell = installMockShell({ cmd_export_processor_to_file: null, cmd_execute_import: { createdCount: 1 } });
  });

  it('a cancelled dialog sends nothing to the back end', async () => {
    shell.answer('plugin:dialog|save', null).answer('plugin:dialog|open', null);
    await expect(exportProcessor('p1', 'My parser')).resolves.toBe(false);
    await expect(importFromFile()).resolves.toBeNull();
    expect(shell.calls().map((c) => c.command)).toEqual(['plugin:dialog|save', 'plugin:dialog|open']);
  });

  it('exports under the proposed name and passes refusals on', async () => {
    shell.answer('plugin:dialog|save', '/tmp/x.json');
    await expect(exportProcessor('p1', 'My parser!')).resolves.toBe(true);
    expect(shell.calls('plugin:dialog|save')[0].args).toEqual({
      options: { title: 'Export Processor', defaultPath: 'My-parser.processor.json', filters: [{ name: 'Brindlex Export', extensions: ['json'] }] }
    });
    expect(shell.calls('cmd_export_processor_to_file')[0].args).toEqual({ id: 'p1', filePath: '/tmp/x.json' });
    shell.answer('cmd_export_pipeline_to_file', () => {
      throw 'Failed to write file: denied';
    });
    await expect(exportPipeline('q', '')).rejects.toThrow('Failed to write file: denied');
    expect(shell.calls('plugin:dialog|save')[1].args).toMatchObject({ options: { title: 'Export Pipeline', defaultPath: '.pipeline.json' } });
  });

  it('an import reads the chosen file and executes its text', async () => {
    shell.answer('plugin:dialog|open', '/tmp/in.json').answer('cmd_read_import_file', '{"v":1}');
    await expect(importFromFile()).resolves.toEqual({ createdCount: 1 });
    expect(shell.calls('cmd_execute_import')[0].args).toEqual({ content: '{"v":1}' });
    expect(shell.calls('plugin:dialog|open')[0].args).toMatchObject({ options: { title: 'Import from File' } });
  });
});

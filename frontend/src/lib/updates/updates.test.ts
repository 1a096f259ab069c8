import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { flushLog, LogLevel } from '$lib/log';
import { formatBytes, percentOf, releaseDate, UpdateStore } from './store.svelte';
import UpdatesPage from './UpdatesPage.svelte';

const FOUND = { version: '1.0.4', body: 'Faster tabs', date: null };

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell({ 'plugin:app|version': '1.0.3' });
});

// A download that sends its events and then waits until `finish` is called.
function heldDownload(shell: MockShell) {
  let finish: (error?: string) => void = () => {};
  shell.answer('plugin:updater|download', () => {
    shell.fireEvent('updater-download', { event: 'Started', data: { contentLength: 2048 } });
    shell.fireEvent('updater-download', { event: 'Progress', data: { chunkLength: 512 } });
    return new Promise<null>((resolve, reject) => (finish = (error) => (error ? reject(error) : resolve(null))));
  });
  return { finish: (error?: string) => finish(error) };
}

describe('sizes and percent', () => {
  it.each([
    // the decimal units of the status bar's memory figures
    [0, '0 B'],
    [1, '1 B'],
    [999, '999 B'],
    [1536, '1.54 kB'],
    [1_048_576, '1.05 MB'],
    [5_400_000, '5.4 MB'],
    [3_000_000_000, '3 GB']
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [{ downloaded: 512, total: 0 }, 0], // no content length: stays at 0 while bytes arrive
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 2, total: 3 }, 67],
    [{ downloaded: 3, total: 3 }, 100]
  ])('%j → %d %', (progress, percent) => {
    expect(percentOf(progress)).toBe(percent);
  });

  it('writes a release date long, and an unreadable one as it came', () => {
    expect(releaseDate('2026-03-04T10:00:00Z')).toMatch(/2026/);
    expect(releaseDate('2026-03-04T10:00:00Z')).toMatch(/March/);
    expect(releaseDate('next week')).toBe('next week');
  });
});

describe('update store', () => {
  it('finds, downloads with progress and installs, then restarts', async () => {
    shell.answer('plugin:updater|check', FOUND).answer('plugin:updater|install', null).answer('plugin:process|restart', null);
    const held = heldDownload(shell);
    const s = new UpdateStore();
    await s.initialize();
    expect(s.currentVersion).toBe('1.0.3');
    const done = s.checkAndDownload();
    await flushAsync();
    expect(s.available).toEqual({ version: '1.0.4', body: 'Faster tabs', date: null });
    expect(s.downloading).toBe(true);
    expect(s.progress).toEqual({ downloaded: 512, total: 2048 });
    expect(s.progressPercent).toBe(25);
    // A manual check while the download runs does nothing.
    expect(await s.checkForUpdates()).toBeNull();
    expect(shell.calls('plugin:updater|check')).toHaveLength(1);
    held.finish();
    await done;
    expect([s.downloaded, s.readyToInstall, s.downloading]).toEqual([true, true, false]);
    // Progress events still on their way when the answer came are not needed.
    expect(s.progress).toEqual({ downloaded: 2048, total: 2048 });
    expect(await s.downloadUpdate()).toBe(false); // already downloaded
    await s.installUpdate();
    expect(shell.calls().map((c) => c.command).filter((c) => c.startsWith('plugin:updater|install') || c.startsWith('plugin:process'))).toEqual([
      'plugin:updater|install',
      'plugin:process|restart'
    ]);
  });

  it('says up to date only after a check that found nothing', async () => {
    shell.answer('plugin:updater|check', () => {
      throw 'Could not fetch a valid release JSON from the remote';
    });
    const s = new UpdateStore();
    expect(s.upToDate).toBe(false);
    expect(await s.checkForUpdates()).toBeNull();
    expect(s.upToDate).toBe(false);
    expect(s.error).toBe('Could not fetch a valid release JSON from the remote');
    shell.answer('plugin:updater|check', null);
    await s.checkForUpdates();
    expect([s.upToDate, s.error, s.hasUpdate]).toEqual([true, null, false]);
    expect(await s.downloadUpdate()).toBe(false); // nothing to download
  });

  it('says once at info that updates are not configured, and logs other failures as errors', async () => {
    flushLog();
    await flushAsync();
    const before = shell.calls('plugin:log|log').length;
    shell.answer('plugin:updater|check', () => {
      throw 'Updates are not configured in this build';
    });
    for (let i = 0; i < 3; i++) {
      const s = new UpdateStore();
      await s.checkForUpdates();
      expect(s.notConfigured).toBe(true);
    }
    shell.answer('plugin:updater|check', () => {
      throw 'Could not fetch a valid release JSON from the remote';
    });
    await new UpdateStore().checkForUpdates();
    flushLog();
    await flushAsync();
    const lines = shell
      .calls('plugin:log|log')
      .slice(before)
      .flatMap((c) => (c.args.entries as { level: number; message: string }[]) ?? [])
      .filter((l) => l.level >= LogLevel.info && /updates/i.test(l.message));
    expect(lines.map((l) => [l.level, l.message])).toEqual([
      [LogLevel.info, 'Updates are not configured in this build'],
      [LogLevel.error, 'Failed to check for updates: Could not fetch a valid release JSON from the remote']
    ]);
  });

  it('asks a build without an update source for no check, and says what its refusal says', async () => {
    shell.answer('is_updater_configured', false).answer('plugin:updater|check', FOUND);
    const s = new UpdateStore();
    await s.checkAndDownload();
    expect(await s.checkForUpdates()).toBeNull();
    expect([s.notConfigured, s.hasUpdate, s.upToDate, s.checking]).toEqual([true, false, false, false]);
    expect(shell.calls('plugin:updater|check')).toHaveLength(0);
    expect(shell.calls('is_updater_configured')).toHaveLength(1);

    // With a source, the check runs.
    shell.answer('is_updater_configured', true);
    const configured = new UpdateStore();
    expect(await configured.checkForUpdates()).toEqual(FOUND);
    expect(shell.calls('plugin:updater|check')).toHaveLength(1);
  });

  it('keeps each failure as the error text and stays usable', async () => {
    shell.answer('plugin:updater|check', FOUND);
    const held = heldDownload(shell);
    const s = new UpdateStore();
    await s.checkForUpdates();
    const download = s.downloadUpdate();
    await flushAsync();
    held.finish('Update signature verification failed: the signature does not match the package');
    expect(await download).toBe(false);
    expect([s.downloading, s.downloaded]).toEqual([false, false]);
    expect(s.error).toBe('Update signature verification failed: the signature does not match the package');
    s.clearError();
    expect(s.error).toBeNull();

    shell.answer('plugin:updater|download', null).answer('plugin:updater|install', () => {
      throw 'Refusing to install 1.0.2 over 1.0.3';
    });
    expect(await s.downloadUpdate()).toBe(true);
    await s.installUpdate();
    expect([s.installing, s.error]).toEqual([false, 'Refusing to install 1.0.2 over 1.0.3']);
    expect(shell.calls('plugin:process|restart')).toHaveLength(0);
    s.reset();
    expect([s.hasUpdate, s.downloaded, s.error]).toEqual([false, false, null]);
  });
});

describe('the Updates page', () => {
  afterEach(() => cleanup());

  it('offers no check and promises none in a build without an update source', async () => {
    shell.answer('is_updater_configured', false);
    render(UpdatesPage, { store: new UpdateStore() });
    await screen.findByText(/^Updates are not configured in this build\./);
    await flushAsync();
    expect(screen.queryByRole('button', { name: /Check for Updates/ })).toBeNull();
    expect(screen.queryByText(/checked automatically/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers the check in a build with one, and says a failed check as an error', async () => {
    shell.answer('is_updater_configured', true).answer('plugin:updater|check', () => {
      throw 'Could not fetch a valid release JSON from the remote';
    });
    render(UpdatesPage, { store: new UpdateStore() });
    const check = await screen.findByRole('button', { name: /Check for Updates/ });
    expect(screen.getByText(/checked automatically/)).toBeTruthy();
    expect(screen.queryByText(/not configured/)).toBeNull();
    await fireEvent.click(check);
    expect((await screen.findByRole('alert')).textContent).toContain('Could not fetch a valid release JSON');
  });
});

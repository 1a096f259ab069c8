// The window's view of program updates: the running version, the update the
// updater found, its download with progress, and the install that ends in a
// restart. The updater itself (signed manifest, signature check, the file
// swap) is the shell's; this store only drives it. Nothing is persisted.

import * as log from '$lib/log';
import { errorText, invoke, listen, plugin } from '$lib/shell';
import { formatBytes as decimalBytes } from '$lib/statusbar/format';

export interface AvailableUpdate {
  version: string;
  body: string;
  date: string | null;
}

export interface DownloadProgress {
  downloaded: number;
  total: number;
}

// One "updater-download" event as the shell sends it.
interface DownloadEvent {
  event?: string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

// What the updater answers in a build without an update source.
export const NOT_CONFIGURED = 'Updates are not configured in this build';

// A build without an update source is in its normal state: said once a page
// run, at info level, not as a failure of every check.
let notConfiguredSaid = false;

// "0 B", "1.54 kB", "5.4 MB": the decimal units of every size the window
// shows (the status bar's memory among them).
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  return decimalBytes(bytes);
}

export function percentOf(progress: DownloadProgress): number {
  if (!(progress.total > 0)) return 0;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}

// A release date as a long local date; the text itself when it is no date.
export function releaseDate(date: string): string {
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return date;
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
}

export class UpdateStore {
  currentVersion = $state('');
  available = $state<AvailableUpdate | null>(null);
  checking = $state(false);
  downloading = $state(false);
  downloaded = $state(false);
  installing = $state(false);
  progress = $state<DownloadProgress>({ downloaded: 0, total: 0 });
  error = $state<string | null>(null);
  // Whether the last check finished and found nothing (what "Up to Date" says).
  upToDate = $state(false);
  // The updater keeps the update it found; this notes that it has one.
  private handle = false;
  // Whether the build has an update source (null: not known yet). A build
  // without one is not asked to check, which it would only refuse, and its
  // page offers no check.
  configured = $state<boolean | null>(null);

  get hasUpdate(): boolean {
    return this.available !== null;
  }
  get readyToInstall(): boolean {
    return this.downloaded && !this.installing;
  }
  // The build has no update source (the updater's own answer).
  get notConfigured(): boolean {
    return this.error === NOT_CONFIGURED;
  }
  get progressPercent(): number {
    return percentOf(this.progress);
  }

  async initialize(): Promise<void> {
    try {
      this.currentVersion = String(await plugin<string>('app', 'version'));
      log.debug(`App version: ${this.currentVersion}`);
    } catch (error) {
      log.error(`Failed to get app version: ${errorText(error)}`);
    }
    await this.hasUpdateSource();
  }

  async checkForUpdates(): Promise<AvailableUpdate | null> {
    if (this.checking || this.downloading) return null;
    this.checking = true;
    this.error = null;
    this.upToDate = false;
    log.debug('Checking for updates...');
    try {
      if (!(await this.hasUpdateSource())) throw NOT_CONFIGURED;
      const found = await plugin<{ version?: unknown; body?: unknown; date?: unknown } | null>('updater', 'check');
      if (found && typeof found === 'object' && typeof found.version === 'string') {
        this.handle = true;
        this.downloaded = false;
        this.available = {
          version: found.version,
          body: typeof found.body === 'string' ? found.body : '',
          date: typeof found.date === 'string' && found.date !== '' ? found.date : null
        };
        log.info(`Update available: ${found.version}`);
        return this.available;
      }
      this.handle = false;
      this.available = null;
      this.upToDate = true;
      log.debug('No updates available');
      return null;
    } catch (error) {
      const text = errorText(error);
      if (text !== NOT_CONFIGURED) {
        log.error(`Failed to check for updates: ${text}`);
      } else {
        // (the updater's own refusal, when the question itself failed)
        this.configured = false;
        if (!notConfiguredSaid) {
          notConfiguredSaid = true;
          log.info(NOT_CONFIGURED);
        }
      }
      this.error = text;
      return null;
    } finally {
      this.checking = false;
    }
  }

  // Asked once; when the question fails, the check itself answers.
  private async hasUpdateSource(): Promise<boolean> {
    if (this.configured === null) {
      try {
        this.configured = (await invoke<boolean>('is_updater_configured')) !== false;
      } catch (error) {
        log.debug(`Could not ask whether updates are configured: ${errorText(error)}`);
        return true;
      }
    }
    return this.configured;
  }

  async downloadUpdate(): Promise<boolean> {
    if (!this.handle || this.downloading || this.downloaded) return false;
    this.downloading = true;
    this.error = null;
    this.progress = { downloaded: 0, total: 0 };
    log.info(`Downloading update ${this.available?.version ?? ''}...`);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<DownloadEvent>('updater-download', (e) => this.onDownloadEvent(e.payload));
      await plugin('updater', 'download');
      // The last progress events travel on the event stream and may come
      // after the command's answer, when the listener is already gone: a
      // finished download has every byte, so the bar says so.
      if (this.progress.total > 0) this.progress = { downloaded: this.progress.total, total: this.progress.total };
      this.downloaded = true;
      log.info('Update downloaded successfully');
      return true;
    } catch (error) {
      const text = errorText(error);
      log.error(`Failed to download update: ${text}`);
      this.error = text;
      return false;
    } finally {
      unlisten?.();
      this.downloading = false;
    }
  }

  private onDownloadEvent(e: DownloadEvent | null): void {
    switch (e?.event) {
      case 'Started': {
        const length = e.data?.contentLength;
        const total = typeof length === 'number' && length > 0 ? length : 0;
        this.progress = { downloaded: 0, total };
        log.debug(`Download started: ${total} bytes`);
        break;
      }
      case 'Progress': {
        const chunk = e.data?.chunkLength;
        if (typeof chunk === 'number' && chunk > 0) this.progress = { ...this.progress, downloaded: this.progress.downloaded + chunk };
        break;
      }
      case 'Finished':
        log.debug('Download finished');
        break;
    }
  }

  async installUpdate(): Promise<void> {
    if (!this.handle || !this.downloaded || this.installing) return;
    this.installing = true;
    this.error = null;
    log.info('Installing update...');
    try {
      await plugin('updater', 'install');
      log.info('Update installed, relaunching...');
      await plugin('process', 'restart');
    } catch (error) {
      const text = errorText(error);
      log.error(`Failed to install update: ${text}`);
      this.error = text;
      this.installing = false;
    }
  }

  async checkAndDownload(): Promise<void> {
    const found = await this.checkForUpdates();
    if (found) await this.downloadUpdate();
  }

  clearError(): void {
    this.error = null;
  }

  reset(): void {
    this.currentVersion = '';
    this.available = null;
    this.checking = false;
    this.downloading = false;
    this.downloaded = false;
    this.installing = false;
    this.progress = { downloaded: 0, total: 0 };
    this.error = null;
    this.upToDate = false;
    this.handle = false;
  }
}

export const updateStore = new UpdateStore();

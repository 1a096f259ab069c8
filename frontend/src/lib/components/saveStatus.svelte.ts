// The status of one control that saves itself, for its save indicator:
// idle, saving, saved (for 2 seconds, then idle again) or error.

export type SaveState = 'idle' | 'saving' | 'saved' | 'error';

export const SAVED_SHOWN_MS = 2000;

export class SaveStatus {
  state = $state<SaveState>('idle');
  private timer: ReturnType<typeof setTimeout> | null = null;
  private run = 0;

  private set(state: SaveState): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.state = state;
  }

  saving(): void {
    this.run++;
    this.set('saving');
  }

  saved(): void {
    this.set('saved');
    this.timer = setTimeout(() => {
      this.timer = null;
      this.state = 'idle';
    }, SAVED_SHOWN_MS);
  }

  failed(): void {
    this.set('error');
  }

  // Runs a save and shows its course; the result (or failure) is passed on.
  // Only the latest of overlapping saves decides what is shown.
  async track<T>(save: () => Promise<T> | T): Promise<T> {
    this.saving();
    const mine = this.run;
    try {
      const out = await save();
      if (mine === this.run) this.saved();
      return out;
    } catch (error) {
      if (mine === this.run) this.failed();
      throw error;
    }
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

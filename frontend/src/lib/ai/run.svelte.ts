// The course of one AI tool in an editor: idle, running, then success or
// an error (dismissing the error returns to idle).

export type AiStatusKind = 'idle' | 'detecting' | 'success' | 'error';

export class AiRun {
  status = $state<AiStatusKind>('idle');
  message = $state('');
  debug = $state.raw<{ prompt: string; response: string } | null>(null);

  get running(): boolean {
    return this.status === 'detecting';
  }

  start(): void {
    this.status = 'detecting';
    this.message = '';
    this.debug = null;
  }

  succeed(message: string): void {
    this.status = 'success';
    this.message = message;
  }

  fail(message: string): void {
    this.status = 'error';
    this.message = message;
  }

  dismiss(): void {
    this.status = 'idle';
    this.message = '';
  }
}
